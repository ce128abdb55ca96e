// Programs that run until they are told to end (the card's feeders): SIGTERM and SIGINT
// set a flag, and the clock their waits are counted on.
#pragma once
#include <csignal>

// Set by SIGTERM or SIGINT once catchstop has run.
extern volatile sig_atomic_t stoprequested;

// SIGTERM and SIGINT are blocked except inside ppoll, so a stop that comes between two
// waits is not lost; the mask to wait with is returned.
sigset_t catchstop();

// Monotonic seconds.
double monotonicseconds();
