// The viewer on a real kernel framebuffer. The rig in ../shared/devicevm beside the source
// tree boots a stock kernel under qemu with a framebuffer driver at /dev/fb and a touch FIFO
// at /dev/ts; the viewer runs there with its default backend, touched by a timed script,
// and what the driver holds at the end must be the headless viewer's last frame for the
// same touches, byte for byte. Each case is one boot of the VM (about 15 s without KVM).
#include "config/exitstatus.h"
#include "devframe.h"
#include "files.h"
#include "harness.h"
#include "process.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string rigpath() { return std::string(KARVO_SOURCE_DIR) + "/../shared/devicevm/run-in-vm.sh"; }

// Why the VM cannot run on this machine, or the empty string.
std::string rigmissing()
{
    if (access(rigpath().c_str(), X_OK) != 0)
        return "no devicevm rig at " + rigpath();
    if (!succeeds({"sh", "-c", "command -v qemu-system-x86_64"}))
        return "qemu-system-x86_64 is not installed (package qemu-system-x86)";
    return "";
}

// The value of "key=value" in the rig's fbinfo.txt, -1 when missing.
long infovalue(const std::string &info, const std::string &key)
{
    for (const std::string &line : splitlines(info))
        if (line.rfind(key + "=", 0) == 0)
            return atol(line.c_str() + key.size() + 1);
    return -1;
}

struct VmRun {
    int status = -1;            // the command's, 125 when the rig failed
    std::string out, err, fb;   // the command's output, the driver's visible memory
    std::string info, rig;      // the rig's fbinfo.txt and its own messages
};

// One boot: files (the guest's working directory) with the command and touch script.
VmRun runvm(const std::string &driver, const std::string &mode, const std::string &files,
            const std::string &command, const std::string &touches)
{
    TempDir scratch("devicevm");
    std::vector<std::string> args = {rigpath(), "--driver", driver, "--mode", mode, "--files", files,
                                     "--cmd", command, "--timeout", "90", "--out", scratch / "out"};
    if (!touches.empty()) {
        std::ofstream(scratch / "touch.txt") << touches;
        args.insert(args.end(), {"--touch", scratch / "touch.txt"});
    }
    Result rig = run(args);
    std::cout << rig.out;
    VmRun vm;
    vm.status = rig.status;
    vm.out = slurp(scratch / "out/stdout.txt");
    vm.err = slurp(scratch / "out/stderr.txt");
    vm.fb = slurp(scratch / "out/fb0.raw");
    vm.info = slurp(scratch / "out/fbinfo.txt");
    vm.rig = rig.err;
    if (fs::exists(scratch / "out/timed_out"))
        vm.rig += "the command timed out\n";
    return vm;
}

// The guest's folder: the viewer, the map's tiles and the configurations named, and a
// screenshot script that does nothing (the configurations record every flush).
void guestfiles(const MapDir &map, const std::vector<std::string> &configs, const std::string &dir)
{
    fs::copy(binpath("karvo"), dir + "/karvo");
    fs::copy(map.path("10"), dir + "/10", fs::copy_options::recursive);
    for (const std::string &name : configs)
        fs::copy(map.path(name), dir + "/" + name);
    std::ofstream(dir + "/screenshot.sh") << "#!/bin/sh\nexit 0\n";
    fs::permissions(dir + "/screenshot.sh", fs::perms::owner_all, fs::perm_options::add);
}

// The touches of both runs on a width × height screen: the information screen away, one
// scroll to the right, the main menu, "Exit KARVO".
std::vector<std::pair<int, int>> touchesfor(int width, int height)
{
    return {{width / 2, height / 2}, {470, 136}, {width / 2, height / 2}, {470, 262}};
}

// The VM's script waits long enough for each screen: before the first touch for the refused
// start and the viewer's own start without KVM, before "Exit KARVO" for the menu's pause.
std::string touchscript(int width, int height)
{
    const int waits[] = {6000, 2500, 2500, 3000};
    std::string script;
    int i = 0;
    for (auto [x, y] : touchesfor(width, height))
        script += "wait " + std::to_string(waits[i++]) + "\n1 " + std::to_string(x) + " " +
                  std::to_string(y) + "\n";
    return script;
}

struct Headless {
    std::string last; // the screen file once the viewer has ended
    std::string out, err;
    int status = -1;
};

Headless runheadless(const MapDir &map, const std::string &config, const std::string &mode,
                     const std::vector<std::string> &env, bool touched)
{
    Headless h;
    Viewer v(map, {config}, mode, env);
    if (touched) {
        // The information screen's touch is passinfoscreen's own, at the centre.
        auto t = touchesfor(v.width, v.height);
        if (v.passinfoscreen() < 0 || v.tap(t[1].first, t[1].second) < 0 || v.waitframe() < 0 ||
            v.tap(t[2].first, t[2].second) < 0 || v.waitready() < 0) { // the menu and its pause
            ADD_FAILURE() << "headless run: " << v.err();
            return h;
        }
        v.touch(t[3].first, t[3].second);
    }
    h.status = v.waitexit();
    h.out = v.out();
    h.err = v.err();
    if (touched)
        h.last = map.readfile("fb.raw");
    return h;
}

// Where two frames of the same size differ: the count of bytes and the first row and byte.
std::string differences(const std::string &a, const std::string &b, unsigned stride)
{
    size_t count = 0, first = 0;
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i])
            count++, first = i;
    return "in " + std::to_string(count) + " bytes, first in row " +
           std::to_string(first / stride) + " at byte " + std::to_string(first % stride);
}

struct Screen {
    const char *name;
    const char *driver, *mode; // the rig's
    const char *format;        // the same screen emulated headless: KARVO_FB_FORMAT
    unsigned stride;           // and KARVO_FB_STRIDE
};

class RealFramebuffer : public testing::TestWithParam<Screen> {};

// A configured screen larger than the driver's is refused; then the whole scenario, whose
// last frame must be the headless viewer's on the same screen emulated (KARVO_FB_FORMAT,
// KARVO_FB_STRIDE) and show the picture of the device's own screen.
TEST_P(RealFramebuffer, ShowsTheHeadlessFrameAndRefusesAScreenTooLarge)
{
    std::string missing = rigmissing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const Screen &s = GetParam();
    int width, height;
    ASSERT_EQ(sscanf(s.mode, "%dx%d", &width, &height), 2);
    std::string mode = std::to_string(width) + "x" + std::to_string(height);
    MapDir map(std::string("devicevm-") + s.name);
    map.writeconfig({{"screenwidth", std::to_string(width)},
                     {"screenheight", std::to_string(height)}});
    map.writeconfig({{"screenwidth", "800"}, {"screenheight", "480"}}, "big.txt");
    map.writegrid(10, 100, 200, 4, 3);
    std::vector<std::string> env = {std::string("KARVO_FB_FORMAT=") + s.format,
                                    "KARVO_FB_STRIDE=" + std::to_string(s.stride)};
    Headless big = runheadless(map, "big.txt", mode, env, false);
    ASSERT_EQ(big.status, EXIT_SCREENFIT) << big.err;
    Headless shown = runheadless(map, "config.txt", mode, env, true);
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The same run on the device's own screen, whose frames the others must show.
    Headless device = runheadless(map, "config.txt", mode, {}, true);
    ASSERT_EQ(device.status, 0) << device.err;

    TempDir files("devicevm-files");
    guestfiles(map, {"config.txt", "big.txt"}, files.path);
    VmRun vm = runvm(s.driver, s.mode, files.path,
                     "./karvo big.txt; echo \"status $?\"; ./karvo config.txt; echo \"status $?\"",
                     touchscript(width, height));
    if (vm.status == 125)
        GTEST_SKIP() << "the devicevm rig failed: " << vm.rig;
    ASSERT_EQ(vm.status, 0) << vm.rig << vm.err;
    EXPECT_EQ(infovalue(vm.info, "stride"), (long)s.stride) << vm.info;
    EXPECT_EQ(vm.out, big.out + "status 7\n" + shown.out + "status 0\n");
    EXPECT_EQ(vm.err, big.err + shown.err);
    ASSERT_EQ(vm.fb.size(), shown.last.size()) << vm.info;
    EXPECT_TRUE(vm.fb == shown.last) << "the driver's frame differs from the headless frame "
                                     << differences(vm.fb, shown.last, s.stride);
    EXPECT_TRUE(rgb565frame(vm.fb, width, height, s.stride, devformat(s.format)) ==
                rgb565frame(device.last, width, height, width * 2, devformat("rgb565")))
        << "the driver's frame is not the device's picture";
    std::cout << vm.rig; // the accelerator and the VM's time
}

// cirrus: qemu's emulated card under the kernel's DRM driver; vfb: the kernel's virtual
// framebuffer, whose 16 bpp is BGR565 and whose rows are padded to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Drivers, RealFramebuffer,
    testing::Values(Screen{"rgb565", "cirrus", "480x272x16", "rgb565", 960},
                    Screen{"xrgb8888", "cirrus", "480x272x32", "xrgb8888", 1920},
                    Screen{"paddedbgr565", "vfb", "479x271x16", "bgr565", 960}),
    [](const testing::TestParamInfo<Screen> &p) { return std::string(p.param.name); });

TEST(RealFramebufferRefusal, APaletteFramebufferIsRefusedWithOneLine)
{
    std::string missing = rigmissing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    MapDir map("devicevm-palette");
    map.writeconfig();
    map.writegrid(10, 100, 200, 4, 3);
    TempDir files("devicevm-files");
    guestfiles(map, {"config.txt"}, files.path);
    VmRun vm = runvm("vfb", "480x272x8", files.path, "./karvo config.txt; echo \"status $?\"", "");
    if (vm.status == 125)
        GTEST_SKIP() << "the devicevm rig failed: " << vm.rig;
    EXPECT_EQ(vm.out, "480x272, 8bpp\nstatus 7\n");
    EXPECT_EQ(vm.err, "karvo: /dev/fb: cannot show this 480x272 8bpp framebuffer: only 16, 24 "
                      "and 32 bits per pixel are shown\n");
}

} // namespace
