/*
 * Asks for one press on each target in turn, fits a transform to the pairs of screen position and
 * raw reading, writes it and measures it on one more target. calibrate runs the dialogue;
 * readpress waits in poll and passes events through readdevice to takeone, which gathers the
 * readings of a press and queues their medians in Press. That one Press lives through the whole
 * run, so the touch state and presses already ended carry over from target to target.
 */
#include "calibrate.h"

#include "config/settings.h"
#include "draw/draw.h"
#include "device/fbrender.h"
#include "draw/text.h"
#include "fit.h"
#include "stopsignals.h"
#include "textfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <poll.h>
#include <vector>

static const int TARGETS = 5;

struct Press {
    Device *device;
    TouchState state;
    std::vector<int> xs, ys;              // the readings of the press going on
    std::vector<std::pair<int, int>> done; // the medians of presses ended, oldest first
};

static void target(int i, int w, int h, int *x, int *y);
static void show(int x, int y, const char *line1, const char *line2);
static void readpress(Press *p, int *rawx, int *rawy);
static void takeone(const struct input_event &e, void *arg);

int calibrate(Device *d, const Mapping &screen, const std::string &file)
{
    FbRender_Open();
    ScreenWidth = FbRender_ScreenWidth();
    ScreenHeight = FbRender_ScreenHeight();
    const int w = ScreenWidth, h = ScreenHeight;
    // Far enough off that only a press on another target or a slip gets here.
    const double tolerance = std::max(16.0, std::min(w, h) / 8.0);
    Press p;
    p.device = d;
    std::vector<Sample> taken;
    Mapping m = screen;
    m.width = w;
    m.height = h;
    char line[80];
    bool again = false;
    while (true) {
        // Only accepted presses are counted, so a refused one leaves i as it was and the same
        // target is shown again.
        int i = (int)taken.size();
        Sample s;
        target(i, w, h, &s.x, &s.y);
        snprintf(line, sizeof line, "Touch the cross: %d of %d", i + 1, TARGETS);
        show(s.x, s.y, again ? "Not there. Again, please." : "Calibration", line);
        readpress(&p, &s.rawx, &s.rawy);
        // The tolerance is an eighth of the shorter side but at least 16 pixels: 34 on 480x272,
        // and 16 on 160x120, where an eighth would be 15.
        again = !sensiblepress(taken, s, tolerance);
        printf("target %d of %d at %d,%d: reading %d,%d%s\n", i + 1, TARGETS, s.x, s.y, s.rawx, s.rawy,
               again ? ": too far from the others, asked again" : "");
        fflush(stdout);
        if (again)
            continue;
        taken.push_back(s);
        if ((int)taken.size() < TARGETS)
            continue;
        if (fitaffine(taken, &m))
            break;
        printf("the presses fix no transform; again from the first\n");
        taken.clear();
        again = true;
    }
    std::string why;
    if (replacetextfile(file, calibrationtext(m), &why) != 0) {
        fprintf(stderr, "karvo-touchfeed: %s\n", why.c_str());
        FbRender_Close();
        return 1;
    }
    printf("wrote %s: %s", file.c_str(), calibrationtext(m).c_str());
    // The file is already written by now: a large error here is only reported, and the status
    // stays 0.
    Sample check;
    target(TARGETS, w, h, &check.x, &check.y);
    show(check.x, check.y, "Calibrated. Touch the cross to check.", "");
    readpress(&p, &check.rawx, &check.rawy);
    double error = fiterror(m, check);
    snprintf(line, sizeof line, "Off by %.1f pixels.", error);
    printf("check target at %d,%d: %s\n", check.x, check.y, line);
    // The position lies outside the screen, so the closing page shows its text without a target.
    show(-100, -100, "Calibrated.", line);
    FbRender_Close();
    return 0;
}

// Near the four corners, the centre, and the check's target off the lines between them.
static void target(int i, int w, int h, int *x, int *y)
{
    // Eighths of the screen; the sixth entry is the check's target. On 480x272 target 0 is at
    // 60,34, target 4 at 240,136 and the check at 300,68.
    const int fx[TARGETS + 1] = {1, 7, 7, 1, 4, 5};
    const int fy[TARGETS + 1] = {1, 1, 7, 7, 4, 2};
    *x = w * fx[i] / 8;
    *y = h * fy[i] / 8;
}

static void show(int x, int y, const char *line1, const char *line2)
{
    const int white = 0xFFFFFF, black = Color(0, 0, 0), paper = Color(255, 255, 255);
    FB_FilledRect(1, 1, ScreenWidth, ScreenHeight, white);
    const char *lines[2] = {line1, line2};
    for (int i = 0; i < 2; i++) {
        // Counting eight pixels a character centres the line: "Calibration" has 11, so 88 pixels,
        // and starts at x 196 on a screen 480 wide.
        int width = 8 * (int)std::string(lines[i]).size();
        FbRender_BlitText((ScreenWidth - width) / 2, ScreenHeight * 5 / 8 + 12 * i, black, paper, lines[i]);
    }
    cross(x + 1, y + 1);
    FbRender_Flush();
}

// The median reading of the next press. A press in which the device went away is not
// counted.
static void readpress(Press *p, int *rawx, int *rawy)
{
    Device *d = p->device;
    // One read can end more than one press; the later ones wait in done and answer the next call
    // without polling.
    while (p->done.empty()) {
        double now = monotonicseconds();
        tenddevice(d, &p->state, now);
        struct pollfd f = {d->fd, POLLIN, 0};
        // -1 waits without limit on an open device. For a closed one the time is rounded up, so
        // 0.4 ms left sleeps 1 ms instead of spinning on 0.
        int ms = d->fd >= 0 ? -1 : std::max(0, (int)std::ceil((d->due - now) * 1000.0));
        if (poll(&f, d->fd >= 0 ? 1 : 0, ms) <= 0)
            continue;
        // Readings from before the loss would otherwise mix into the next press's median. The
        // touch state needs no clearing here, as tenddevice resets it on reopening.
        if (!readdevice(d, takeone, p, monotonicseconds())) {
            p->xs.clear();
            p->ys.clear();
        }
    }
    *rawx = p->done.front().first;
    *rawy = p->done.front().second;
    p->done.erase(p->done.begin());
}

static void takeone(const struct input_event &e, void *arg)
{
    Press *p = (Press *)arg;
    int x = 0, y = 0;
    Report r = takedeviceevent(p->device, &p->state, e, &x, &y);
    // A finger resting for minutes gives no more to the median than its first readings.
    if (r == REPORT_DOWN && p->xs.size() < 4096) {
        p->xs.push_back(x);
        p->ys.push_back(y);
    } else if (r == REPORT_UP && !p->xs.empty()) {
        p->done.emplace_back(median(p->xs), median(p->ys));
        p->xs.clear();
        p->ys.clear();
    }
}
