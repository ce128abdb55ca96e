// The touchscreen: non-blocking 8-byte records with a one-event look-ahead that collapses
// every run of queued events with the same pen state into the run's last event.
#pragma once
#include <cstdint>

struct TsEvent {
    int16_t pen; // 0 pen up, anything else pen down
    int16_t x;
    int16_t y;
    int16_t reserved;
};
static_assert(sizeof(TsEvent) == 8, "the device delivers 8-byte records");

extern int tsfd;
extern TsEvent prev_event;
extern int have_previous;

void TsScreen_Init();
void TsScreen_Exit();
int TsScreen_pen(int *x, int *y, int *pen); // 1 with an event, 0 when none is pending
int wait_for_ts();                          // drain, then wait for one event; returns 0
// The wait idiom: sleeps until an event comes and returns it as TsScreen_pen does.
void TsScreen_waitpen(int *x, int *y, int *pen);
// The work done while a wait finds no event: one short slice a call, false once nothing
// is left (the wait then sleeps). nullptr for none.
void TsScreen_idle(bool (*work)());

// Discards every pending event; the position of the last one goes to x and y when given.
// Returns the number of events discarded.
int drain_ts(int *x = nullptr, int *y = nullptr);
