// The panel on a real ARM board. The rig in ../shared/armvm beside the source tree boots an
// ARM kernel under qemu-system-arm whose LCD controller driver has not been switched on
// (--no-lcd-on: no console and no mode set, as on a device whose boot keeps the console off
// the LCD). The SD-card package's viewer, started with its default backend, must turn the
// panel on: what the emulated controller shows (--screendump) is then the frame in the
// framebuffer, pixel for pixel. Without the viewer's unblank and mode set the controller
// stays off and shows nothing of it. One boot per board, with the armel package that
// scripts/package.sh armel wrote (the rig's cache: ARMVM_CACHE).
#include "files.h"
#include "process.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string rigpath() { return std::string(KARVO_SOURCE_DIR) + "/../shared/armvm/run-arm-vm.sh"; }

std::string packagepath()
{
    const char *given = getenv("KARVO_ARMEL_PACKAGE");
    return given && *given ? given : std::string(KARVO_SOURCE_DIR) + "/dist/karvo-armel.tar.gz";
}

// Why the board cannot run here, or the empty string.
std::string rigmissing()
{
    if (access(rigpath().c_str(), X_OK) != 0)
        return "no armvm rig at " + rigpath();
    if (!succeeds({"sh", "-c", "command -v qemu-system-arm"}))
        return "qemu-system-arm is not installed (package qemu-system-arm)";
    if (access(packagepath().c_str(), R_OK) != 0)
        return "no armel package at " + packagepath() + " (scripts/package.sh armel)";
    return "";
}

// In the guest (busybox sh): the package unpacked as a user would, the viewer started on
// the demo map, the start-up screen touched away (a pen-down record at the centre), and the
// first map view left on the screen. Guest time passes by instructions, so the pauses do
// not depend on the host's load.
const char guestscript[] = "set -e\n"
                           "tar -xzf karvo-armel.tar.gz -C /tmp\n"
                           "cd /tmp/karvo/map\n"
                           "../bin/karvo config-13.txt &\n"
                           "sleep 3\n"
                           "printf '\\001\\000\\360\\000\\210\\000\\000\\000' > /dev/ts\n"
                           "sleep 3\n"
                           "kill $!\n";

class ArmBoard : public testing::TestWithParam<const char *> {};

TEST_P(ArmBoard, TheViewerSwitchesTheDarkPanelOnAndItShowsTheFrame)
{
    std::string missing = rigmissing();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    TempDir scratch(std::string("armvm-") + GetParam());
    fs::create_directory(scratch / "files");
    fs::copy(packagepath(), scratch / "files/karvo-armel.tar.gz");
    ASSERT_TRUE(writetext(scratch / "files/lcd.sh", guestscript));
    Result rig = run({rigpath(), "--machine", GetParam(), "--no-lcd-on", "--screendump", "--files",
                      scratch / "files", "--cmd", "sh lcd.sh", "--timeout", "60", "--out", scratch / "out"});
    std::cout << rig.err;
    if (rig.status == 125)
        GTEST_SKIP() << "the armvm rig failed: " << rig.err;
    ASSERT_EQ(rig.status, 0) << slurp(scratch / "out/stderr.txt");
    EXPECT_EQ(slurp(scratch / "out/stdout.txt"),
              "480x272, 16bpp\nDe framebuffer device is succesvol gemapped in het geheugen.\n");
    EXPECT_EQ(slurp(scratch / "out/stderr.txt"), "");
    EXPECT_EQ(slurp(scratch / "out/lcdcheck.txt"),
              "480x272: 0 of 130560 pixels differ from the framebuffer read as RGB565\n")
        << "the LCD controller does not show the frame";
    // The frame is the map view, not a black screen that a dark panel would match as well.
    std::string fb = slurp(scratch / "out/fb0.raw");
    ASSERT_EQ(fb.size(), 480u * 272 * 2);
    std::set<std::string> colours;
    for (size_t i = 0; i < fb.size() && colours.size() < 10; i += 2)
        colours.insert(fb.substr(i, 2));
    EXPECT_GE(colours.size(), 10u) << "the framebuffer holds no map view";
}

INSTANTIATE_TEST_SUITE_P(Boards, ArmBoard, testing::Values("vexpress", "versatile"),
                         [](const testing::TestParamInfo<const char *> &board) { return board.param; });

} // namespace
