// The touchscreen through a real FIFO, as the device driver delivers records.
#include "device/touch.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct Read {
    int result, x, y, pen;
};

class Touchscreen : public testing::Test {
protected:
    TempDir dir{"touch"};
    std::string fifo = dir / "ts";
    int writer = -1;

    void SetUp() override
    {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        setenv("KARVO_PLATFORM", "headless", 1);
        setenv("KARVO_TSDEV", fifo.c_str(), 1);
        have_previous = 0;
        testing::internal::CaptureStdout();
        TsScreen_Init();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_GE(tsfd, 0);
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0);
    }

    void TearDown() override
    {
        close(writer);
        TsScreen_Exit();
    }

    void queue(int pen, int x, int y)
    {
        int16_t record[4] = {(int16_t)pen, (int16_t)x, (int16_t)y, 0};
        ASSERT_EQ(write(writer, record, 8), 8);
    }

    Read pen(int x0 = -77, int y0 = -77, int pen0 = -77)
    {
        Read r{0, x0, y0, pen0};
        r.result = TsScreen_pen(&r.x, &r.y, &r.pen);
        return r;
    }
};

TEST_F(Touchscreen, PressRunCollapsesToItsLastSampleThenTheRelease)
{
    queue(1, 10, 20);
    queue(1, 11, 21);
    queue(0, 11, 21);
    Read first = pen();
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(first.x, 11);
    EXPECT_EQ(first.y, 21);
    EXPECT_NE(first.pen, 0);
    Read second = pen();
    EXPECT_EQ(second.result, 1);
    EXPECT_EQ(second.pen, 0);
    EXPECT_EQ(pen().result, 0);
}

TEST_F(Touchscreen, ReleaseRunThenPress)
{
    queue(0, 1, 1);
    queue(0, 2, 2);
    queue(255, 3, 3);
    Read first = pen();
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(first.x, 2);
    EXPECT_EQ(first.pen, 0);
    Read second = pen();
    EXPECT_EQ(second.x, 3);
    EXPECT_EQ(second.pen, 255);
}

TEST_F(Touchscreen, EmptyQueueLeavesTheCallersValues)
{
    Read r = pen(5, 6, 7);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.y, 6);
    EXPECT_EQ(r.pen, 7);
}

TEST_F(Touchscreen, FieldsAreSignExtended)
{
    unsigned char record[8] = {1, 0, 0xFF, 0xFF, 0x00, 0x80, 0, 0};
    ASSERT_EQ(write(writer, record, 8), 8);
    Read r = pen();
    EXPECT_EQ(r.x, -1);
    EXPECT_EQ(r.y, -32768);
}

TEST_F(Touchscreen, ShortRecordIsNoEvent)
{
    unsigned char half[4] = {1, 0, 5, 0};
    ASSERT_EQ(write(writer, half, 4), 4);
    EXPECT_EQ(pen().result, 0);
    queue(1, 9, 9); // the short read's bytes are gone; the next whole record is read as it is
    Read r = pen();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.x, 9);
}

TEST_F(Touchscreen, WaitDiscardsWhatIsQueuedAndEndsOnTheNextEvent)
{
    queue(1, 1, 1);
    queue(0, 1, 1);
    std::atomic<bool> written{false};
    std::thread later([&] {
        usleep(150000);
        written = true;
        queue(0, 50, 60); // a release ends the wait as well as a press
    });
    EXPECT_EQ(wait_for_ts(), 0);
    EXPECT_TRUE(written);
    later.join();
    EXPECT_EQ(pen().result, 0);
}

// TsScreen_waitpen in a thread, so that a wait that never ends fails the test instead of
// hanging it; unblock() must then make it return.
Read waitguarded(const std::function<void()> &unblock)
{
    Read r{1, -77, -77, -77};
    auto done = std::async(std::launch::async, [&r] { TsScreen_waitpen(&r.x, &r.y, &r.pen); });
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        r.result = 0;
        unblock();
    }
    done.wait();
    return r;
}

TEST_F(Touchscreen, WaitGivesTheEventsAndRunsOfPollingAndSleepsBetween)
{
    // The release stays in the look-ahead after the press run, where the descriptor no
    // longer shows it: the wait must return it without sleeping.
    queue(1, 1, 1);
    queue(1, 2, 3);
    queue(0, 2, 3);
    auto unblock = [this] { queue(1, 999, 999); };
    Read press = waitguarded(unblock);
    EXPECT_EQ(press.result, 1);
    EXPECT_EQ(press.x, 2);
    EXPECT_EQ(press.y, 3);
    EXPECT_NE(press.pen, 0);
    Read release = waitguarded(unblock);
    EXPECT_EQ(release.result, 1) << "the event in the look-ahead was not returned";
    EXPECT_EQ(release.pen, 0);
    // Nothing queued: the wait sleeps until a record comes, then returns it.
    std::thread later([this] {
        usleep(200000);
        queue(1, 40, 50);
    });
    clock_t before = clock();
    Read next = waitguarded(unblock);
    clock_t used = clock() - before;
    later.join();
    EXPECT_EQ(next.result, 1);
    EXPECT_EQ(next.x, 40);
    EXPECT_EQ(next.y, 50);
    // Polling without a pause would have used the whole 200 ms of the thread's CPU time.
    // Emulated (the suite's ARM builds under qemu-user) each look costs several times more.
#if defined(__arm__)
    EXPECT_LT(used, CLOCKS_PER_SEC / 8);
#else
    EXPECT_LT(used, CLOCKS_PER_SEC / 20);
#endif
    EXPECT_EQ(pen().result, 0);
}

TEST(TouchscreenWait, ADeviceThatAlwaysReadsAsReadyStillDeliversItsRecords)
{
    // A regular file reads as ready for ever and gives the end of the file: the wait then
    // tries again after a pause, and the record appended later still comes.
    TempDir dir("touchfile");
    std::string file = dir / "ts";
    int appender = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(appender, 0);
    setenv("KARVO_PLATFORM", "headless", 1);
    setenv("KARVO_TSDEV", file.c_str(), 1);
    have_previous = 0;
    TsScreen_Init();
    ASSERT_GE(tsfd, 0);
    auto append = [appender](int x) {
        int16_t record[4] = {1, (int16_t)x, 7, 0};
        ASSERT_EQ(write(appender, record, 8), 8);
    };
    std::thread later([&] {
        usleep(100000);
        append(33);
    });
    Read r = waitguarded([&] { append(999); });
    later.join();
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.x, 33);
    EXPECT_EQ(r.y, 7);
    TsScreen_Exit();
    close(appender);
}

TEST_F(Touchscreen, DrainReportsTheLastPosition)
{
    queue(1, 1, 2);
    queue(0, 3, 4);
    queue(1, 5, 6);
    int x = 0, y = 0;
    EXPECT_EQ(drain_ts(&x, &y), 3);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(drain_ts(), 0);
}

TEST(TouchscreenOpen, MissingDeviceIsNotFatalAndGivesNoEvents)
{
    setenv("KARVO_PLATFORM", "headless", 1);
    // The device's own line names /dev/ts whatever was opened; another path gets a line
    // of its own.
    const struct {
        const char *path, *err;
    } cases[] = {
        {"/nonexistent/ts", "karvo: KARVO_TSDEV=/nonexistent/ts cannot be opened (No such file or directory): "
                            "no touch input\n"},
        {"/dev/ts", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        if (access(c.path, F_OK) == 0)
            continue; // a machine with a touchscreen of that name
        setenv("KARVO_TSDEV", c.path, 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        TsScreen_Init();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "vandro_touchscreen: Kon niet geopend worden '/dev/ts'.\n");
        EXPECT_EQ(tsfd, -1);
        int x = 3, y = 4, p = 5;
        EXPECT_EQ(TsScreen_pen(&x, &y, &p), 0);
        EXPECT_EQ(x, 3);
    }
}

} // namespace
