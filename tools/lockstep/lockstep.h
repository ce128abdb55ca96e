// Lockstep with the real viewer: the tests and karvo-tour drive karvo (or karvo-launch)
// headless through the same few functions.
//
// The map folder's ./screenshot.sh, which the viewer runs after every flush with
// screenrecord=1, copies the screen file to frames/N.raw and reports "N" through
// frames.fifo, so the driver knows which flush is on the screen. While a file ./hold-N
// exists the script of flush N does not return, which holds the viewer right after it.
//
// Whether the viewer waits for a touch is seen on the touchscreen FIFO: a probe of one
// byte is a short read to the viewer, which it drops without acting on it. Each pass of
// a touch wait reads the device; a drain reads it once, and after a drain comes either a
// flush or the wait itself. So when several probes in a row are taken with no flush
// reported between them, the viewer waits for a touch, and a touch written then is the one
// the screen on display acts on.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// The ./screenshot.sh of a lockstep map folder.
extern const char lockstepscript[];

struct Lockstep {
    std::string dir;     // the map folder: ./screenshot.sh, frames/, frames.fifo, ts.fifo
    int reportfd = -1;   // frames.fifo, held open for reading and writing
    int touchfd = -1;    // ts.fifo, held open for reading and writing
    pid_t pid = -1;      // the child, leader of a process group of its own
    int status = -1;     // its exit status once it ended, 128 + N for signal N
    int last = 0;        // the flush reported last
    int width = 0, height = 0; // the emulated screen
    std::string pending; // report text not yet taken
};

// What a started program is given besides its arguments.
struct ChildSetup {
    std::vector<std::string> env; // "NAME=value" entries set, "NAME" entries removed
    std::string dir;              // working directory; empty: the caller's
    std::string out, err;         // files for standard output and error; empty: inherited
    bool group = false;           // a process group of its own, so it can be stopped whole
};

// Starts args[0] (a path, or a name looked up on PATH); -1 when it cannot be forked.
// A program that cannot be run ends with status 127.
pid_t startchild(const std::vector<std::string> &args, const ChildSetup &setup);
// The exit status of a child that ended (128 + N for signal N), or -1 while it runs
// (or after seconds when it is waited for). maxrsskb, when given, gets the peak resident
// memory the kernel counted for the child that ended, in kB.
int checkchild(pid_t pid, long *maxrsskb = nullptr);
int waitchild(pid_t pid, double seconds, long *maxrsskb = nullptr);

// frames/, frames.fifo, ts.fifo and ./screenshot.sh in dir; 0, or 1 with why set.
int preparelockstep(const std::string &dir, std::string *why);
// Opens the two FIFOs of a prepared folder; 0, or 1 with why set.
int openlockstep(Lockstep *l, const std::string &dir, std::string *why);
// Starts the viewer or launcher in l->dir with the headless backend on l's FIFOs; the
// screen file is dir/fb.raw, mode "WIDTHxHEIGHT".
int startlockstep(Lockstep *l, const std::vector<std::string> &args, const std::string &mode,
                  ChildSetup setup);
// True while the child runs; records its status once it ended.
bool lockstepalive(Lockstep *l);
// The child's exit status once it ended, or -1 after seconds.
int waitlockstepexit(Lockstep *l, double seconds);
// The number of the next flush reported, or -1 after seconds or once the child ended
// with nothing more reported.
int waitframe(Lockstep *l, double seconds);
// Takes reported flushes until flush n; false after seconds.
bool waitflush(Lockstep *l, int n, double seconds);
// Takes the flushes a step makes until the viewer waits for a touch; the number of the
// frame on display then, or -1 after seconds or when the child ended.
int waitready(Lockstep *l, double seconds);
// The probes on a touchscreen FIFO (held open for reading and writing) that tell whether
// the viewer waits for a touch.
struct TouchProbe {
    int fd = -1;
    int streak = 0;        // probes taken in a row, each soon and with no flush between
    bool probing = false;  // a probe was written and not yet judged
    double written = 0;    // when it was written
};
// Called when the FIFO is empty (the last probe taken), with whether a flush came since
// the last call: true once the viewer waits for a touch, otherwise writes the next probe.
bool probeseeswait(TouchProbe *p, bool flushed);
// The bytes queued in a FIFO, -1 when that cannot be asked.
int queuedbytes(int fd);
// A probe left in the FIFO would shift every later record by a byte: taken back.
void takebackprobe(int fd);
// One 8-byte touch record (pen 1 is down); false when it cannot be written.
bool writetouch(Lockstep *l, int x, int y, int pen = 1);
bool writebytes(Lockstep *l, const void *bytes, size_t n);
// Point i of a straight move of steps steps from (x, y) to (x2, y2): i = 0 is the start,
// i = steps the end, the pixels between truncated towards the start. Worked out in 64
// bits: a move across the whole 16-bit range held for an hour takes 180 000 steps.
void movepoint(int x, int y, int x2, int y2, long i, long steps, int *px, int *py);
// Touches the start-up information screen away once it waits: the number of the first
// map frame, or -1 after seconds.
int passinfoscreen(Lockstep *l, double seconds);
// Stops the child's whole group (SIGTERM, then SIGKILL after a grace period) and closes
// the FIFOs.
void closelockstep(Lockstep *l);

// A fresh folder /tmp/karvo-TAG-PID-N (under TMPDIR when its path has neither capitals
// nor blanks: the viewer lower-cases paths it reads from a configuration). Empty on failure.
std::string makescratch(const std::string &tag);
// Removes path and everything below it, without following links.
void removetree(const std::string &path);
// Seconds of a monotonic clock.
double monotonic();
void sleepfor(double seconds);
