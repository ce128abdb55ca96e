// Test support: temporary map directories with generated tiles and configuration, and
// the real viewer run headless in lockstep with its frames (the driver in lockstep.h,
// which karvo-tour uses too).
//
// Lockstep: the map directory's ./screenshot.sh copies the screen file to frames/N.raw and
// reports N through a FIFO after every flush, so a test knows which frame is on the screen.
// While a file ./hold-N exists the script of flush N does not return, which holds the
// viewer right after that flush.
// A touch written after the flush that ends a map pass is the touch that pass acts on.
#pragma once
#include "lockstep.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Absolute path of a program built next to the tests ("karvo", "karvo-fb2png", ...).
std::string binpath(const std::string &program);

// Writes a PNG with libgd: a palette image (at most 256 colours) or a true-colour image,
// every pixel from colour(x, y) as 0xRRGGBB.
void writepng(const std::string &path, int width, int height, bool palette,
              const std::function<uint32_t(int, int)> &colour);

// The default configuration lines, in a working order, as key/value pairs.
std::vector<std::pair<std::string, std::string>> defaultconfig();

struct MapDir {
    std::string dir; // absolute, ends without a slash

    explicit MapDir(const std::string &tag);
    ~MapDir();
    MapDir(const MapDir &) = delete;
    MapDir &operator=(const MapDir &) = delete;

    std::string path(const std::string &name) const;
    void writefile(const std::string &name, const std::string &contents, bool executable = false) const;
    std::string readfile(const std::string &name) const;
    bool exists(const std::string &name) const;

    // The default configuration with some values replaced (or added at the end), written
    // to name. Keys keep the default order.
    void writeconfig(const std::map<std::string, std::string> &values = {},
                     const std::string &name = "config.txt") const;

    // Tile ./zoom/x/y.png.
    void writetile(int zoom, int x, int y, int width, int height, bool palette,
                   const std::function<uint32_t(int, int)> &colour) const;
    // The whole grid of the default configuration (or the one given): every tile a plain
    // colour given by tilecolour(column, row), palette tiles on even columns.
    void writegrid(int zoom, int x0, int y0, int columns, int rows, int size = 256) const;
};

// The colour writegrid gives the tile in grid column c, row r.
uint32_t tilecolour(int c, int r);

// Every "xvp/yvp: X/Y" line of a debug run's standard error, in order.
std::vector<std::pair<int, int>> viewports(const std::string &err);

struct Viewer {
    // Starts karvo headless in the map directory with the given arguments, the screen
    // size mode (KARVO_FB_MODE) and extra environment entries ("NAME=value"). prefix, when
    // given, is put in front of the command (for instance a private mount namespace:
    // {"unshare", "-m", "sh", "-c", "mount --bind ... && exec \"$0\" \"$@\""}). program is
    // the built program to run instead of the viewer (karvo-launch, say).
    explicit Viewer(const MapDir &map, std::vector<std::string> args = {"config.txt"},
                    const std::string &mode = "480x272", std::vector<std::string> env = {},
                    std::vector<std::string> prefix = {}, const std::string &program = "karvo");
    ~Viewer(); // kills the viewer if it still runs
    Viewer(const Viewer &) = delete;
    Viewer &operator=(const Viewer &) = delete;

    // Number of the next flush reported by ./screenshot.sh; -1 after the timeout or when
    // the viewer has ended.
    int waitframe(double seconds = 20);
    // Waits until flush n has been reported; false on timeout.
    bool waitfor(int n, double seconds = 20);
    // Takes the flushes until the viewer waits for a touch; the frame then on the screen,
    // -1 on timeout or when the viewer has ended.
    int waitready(double seconds = 20);
    int lastframe() const { return step.last; }

    // One 8-byte touch record into the touchscreen FIFO.
    void touch(int x, int y, int pen = 1);
    // Writes raw bytes into the touchscreen FIFO (short records and the like).
    void touchbytes(const void *bytes, size_t n);

    // Waits for the information screen (flush 3) and touches it away once it waits;
    // returns the number of the first map frame, -1 on failure. No touch of this reaches
    // the map view.
    int passinfoscreen();
    // The same for the next viewer process a launcher starts (its flushes count from 1).
    int passrestart();

    // Holds the viewer after flush n (not yet made) until release(n).
    void hold(int n) const;
    void release(int n) const;

    // A touch acted on by the current map pass: writes it and waits for the next flush
    // (the cross). Returns the flush number, -1 on timeout.
    int tap(int x, int y);

    // Pixels of frames/N.raw as RGB565.
    std::vector<uint16_t> frame(int n) const;
    uint16_t pixel(int n, int x, int y) const;

    // Exit status once the viewer ends (128 + signal for a signal), -1 on timeout.
    int waitexit(double seconds = 20);
    bool running();

    std::string out() const; // standard output so far
    std::string err() const; // standard error so far

    const MapDir &map;
    int width = 480, height = 272;
    int pid = -1;
    int status = -1;

private:
    Lockstep step;
};
