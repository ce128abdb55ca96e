// An installed tree: cmake --install puts the programs in bin/ and the example device
// scripts in share/karvo/, and the programs find each other and those scripts from there
// alone. The tree is moved after installing, so no path of the build or the source
// folder can be what they find.
#include "files.h"
#include "process.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

TEST(Install, ProgramsFindEachOtherAndTheirScriptsInAMovedInstalledTree)
{
    TempDir dest("install");
    Result installed = run({KARVO_CMAKE, "--install", KARVO_BIN_DIR, "--prefix", dest / "first"});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    ASSERT_EQ(rename((dest / "first").c_str(), (dest / "moved").c_str()), 0);
    std::string tree = dest / "moved";
    for (const char *program : {"karvo", "karvo-launch", "karvo-mapconfig", "karvo-demo-map", "karvo-fb2png",
                                "karvo-nmea-replay", "karvo-tour", "karvo-gpsfeed", "karvo-touchfeed"})
        EXPECT_EQ(access((tree + "/bin/" + program).c_str(), X_OK), 0) << program;

    // The demo map takes its scripts from share/karvo/: marked there, the marks arrive.
    for (const char *script : {"watchdog.sh", "screenshot.sh"}) {
        std::string installedscript = tree + "/share/karvo/" + script;
        ASSERT_EQ(slurp(installedscript), slurp(std::string(KARVO_SOURCE_DIR) + "/demo/" + script)) << script;
        ASSERT_TRUE(writetext(installedscript, slurp(installedscript) + "# the installed copy\n", 0755));
    }
    std::string map = dest / "map";
    Result drawn = run({tree + "/bin/karvo-demo-map", map});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    for (const char *script : {"watchdog.sh", "screenshot.sh"})
        EXPECT_EQ(slurp(map + "/" + script), slurp(tree + "/share/karvo/" + script)) << script;
    Result configured = run({tree + "/bin/karvo-mapconfig", map});
    ASSERT_EQ(configured.status, 0) << configured.err;

    // The launcher starts the viewer beside it: a backend this build does not have makes
    // that viewer end with its status, which the launcher reports.
    Result launched = run({tree + "/bin/karvo-launch", map}, {"KARVO_PLATFORM=none", "KARVO_BIN="});
    EXPECT_EQ(launched.status, 8) << launched.err;
    EXPECT_NE(launched.err.find("karvo ended with status 8"), std::string::npos) << launched.err;
}

} // namespace
