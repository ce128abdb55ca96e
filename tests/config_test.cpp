// The configuration file as the device reads it: containment, comments, blanks, case,
// line ends, long lines and binary bytes.
#include "config/configkeys.h"
#include "config/exitstatus.h"
#include "config/geometry.h"
#include "config/settings.h"
#include "map/startchecks.h"
#include "files.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Reads contents as the configuration file; returns what went to standard error.
std::string readconfig(const std::string &contents)
{
    // The settings are globals, so each call replaces what the previous test left; a key missing
    // from contents becomes 0 or empty and adds a warning to the returned text.
    TempDir dir("config");
    std::string path = dir / "config.txt";
    EXPECT_TRUE(writetext(path, contents));
    snprintf(configfile, sizeof configfile, "%s", path.c_str());
    testing::internal::CaptureStderr();
    read_config();
    return testing::internal::GetCapturedStderr();
}

// Keys are found by containment, so the order matters: xtiles=6 must stand above xtilesize=256,
// which also contains xtiles, and likewise for ytiles. The viewport sizes are 0 to reach the
// fallback to the screen size.
const char fullconfig[] =
    "xtiles=6\nytiles=5\nxtilesize=256\nytilesize=256\nscrollstep=20\nscreenwidth=480\n"
    "screenheight=272\nxvpsize=0\nyvpsize=0\ncachemaxtiles=9\ndebug=0\ntoplefttile_x=536\n"
    "toplefttile_y=345\nzoomlevel=10\nxvpstart=12\nyvpstart=34\nshowsz=1\nscreenrecord=0\n"
    "killquelt=0\ncali_lat1=50.250000\ncali_long1=8.500000\ncali_lat2=49.900000\n"
    "cali_long2=9.100000\ncali_x1=120\ncali_y1=95\ncali_x2=900\ncali_y2=980\n"
    "mapname=harbour\ngpsfifo=/tmp/gpsfifo\n";

TEST(ConfigFile, ExampleFileFillsEverySettingWithoutWarnings)
{
    std::string err = readconfig(fullconfig);
    EXPECT_EQ(err, "");
    EXPECT_EQ(xtiles, 6);
    EXPECT_EQ(ytiles, 5);
    EXPECT_EQ(xtilesize, 256);
    EXPECT_EQ(ytilesize, 256);
    EXPECT_EQ(scrollstep, 20);
    EXPECT_EQ(ScreenWidth, 480);
    EXPECT_EQ(ScreenHeight, 272);
    EXPECT_EQ(xvpsize, 480); // 0 falls back to the screen
    EXPECT_EQ(yvpsize, 272);
    EXPECT_EQ(cachemaxtiles, 9);
    EXPECT_EQ(toplefttile_x, 536);
    EXPECT_EQ(toplefttile_y, 345);
    EXPECT_EQ(zoomlevel, 10);
    EXPECT_EQ(showsz, 1);
    EXPECT_EQ(cali_lat1, 50.25);
    EXPECT_EQ(cali_long1, 8.5);
    EXPECT_EQ(cali_lat2, 49.9);
    EXPECT_EQ(cali_long2, 9.1);
    EXPECT_EQ(cali_x1, 120);
    EXPECT_EQ(cali_y1, 95);
    EXPECT_EQ(cali_x2, 900);
    EXPECT_EQ(cali_y2, 980);
    EXPECT_STREQ(mapname, "harbour");
    EXPECT_STREQ(gpsfifo_name, "/tmp/gpsfifo");
    EXPECT_EQ(xvp, 12); // the view starts at the start values
    EXPECT_EQ(yvp, 34);
}

TEST(ConfigFile, EmptyFileWarnsForEveryKeyInOrderAndZeroesEverything)
{
    std::string err = readconfig("");
    // This is the order of the lookups, not of fullconfig: both latitudes come before the
    // longitudes. The whole text is compared, so a key added, dropped or moved in the reader must
    // change here too.
    const char *keys[] = {"xtiles", "ytiles", "xtilesize", "ytilesize", "scrollstep",
                          "screenwidth", "screenheight", "xvpsize", "yvpsize", "cachemaxtiles",
                          "debug", "toplefttile_x", "toplefttile_y", "zoomlevel", "xvpstart",
                          "yvpstart", "showsz", "screenrecord", "killquelt", "cali_lat1",
                          "cali_lat2", "cali_long1", "cali_long2", "cali_x1", "cali_x2",
                          "cali_y1", "cali_y2", "mapname", "gpsfifo"};
    std::string expected;
    for (const char *k : keys)
        expected += std::string("loadconfigline: didnt find option > ") + k + " <\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(xtiles, 0);
    // The fallback takes the screen width, which is itself 0 here.
    EXPECT_EQ(xvpsize, 0);
    EXPECT_EQ(cali_lat2, 0.0);
    EXPECT_STREQ(mapname, "");
}

struct LineCase {
    const char *name;
    std::string file;
    int *setting;
    int expected;
};

class ConfigLines : public testing::TestWithParam<LineCase> {};

TEST_P(ConfigLines, FirstContainingLineWins)
{
    const LineCase &c = GetParam();
    readconfig(c.file);
    EXPECT_EQ(*c.setting, c.expected) << c.name;
}

// Lines are normalised before the key is looked for. In mapname=mydebugmap the key debug is found
// inside the map's name; that value starts with no digit, so debug becomes 0 and the real debug=1
// is never reached. The tests are called case0, case1 and so on because GoogleTest takes only
// letters, digits and underscores in these names; the description shows on failure.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConfigLines,
    testing::Values(
        LineCase{"xtilesize above xtiles is taken for xtiles", "xtilesize=256\nxtiles=6\n", &xtiles, 256},
        LineCase{"a comment in the first column is skipped", "#xtiles=3\nxtiles=6\n", &xtiles, 6},
        LineCase{"a blank before # makes no comment", " #xtiles=3\nxtiles=6\n", &xtiles, 3},
        LineCase{"blanks and capitals are ignored", "  X TILES =  7 \n", &xtiles, 7},
        LineCase{"a tab after = is skipped by the number", "debug=\t1\n", &debug, 1},
        LineCase{"CRLF line ends leave numbers intact", "ytiles=5\r\nxtiles=4\r\n", &xtiles, 4},
        LineCase{"a last line without line end is used whole", "scrollstep=125", &scrollstep, 125},
        LineCase{"the key inside another value wins", "mapname=mydebugmap\ndebug=1\n", &debug, 0},
        LineCase{"digits up to the first non-digit", "cachemaxtiles=12abc\n", &cachemaxtiles, 12},
        LineCase{"no digits give 0", "cachemaxtiles=abc\n", &cachemaxtiles, 0},
        LineCase{"a sign is taken", "cali_x1=-40\n", &cali_x1, -40},
        LineCase{"numbers saturate at the int limits", "xvpstart=99999999999\n", &xvpstart, 2147483647},
        LineCase{"a key without = gives the empty value", "showsz\nshowsz=1\n", &showsz, 0},
        LineCase{"the value is after the first =", "zoomlevel=12=13\n", &zoomlevel, 12}),
    [](const testing::TestParamInfo<LineCase> &p) { return "case" + std::to_string(p.index); });

TEST(ConfigFile, TextValuesAreLowerCasedWithoutBlanksButKeepTabsAndCarriageReturns)
{
    // Only the line feed is removed at the line's end, so a CRLF file leaves a carriage return in
    // the map name. Numbers stop at it, but text values carry it along.
    readconfig("mapname=Harbour Chart\r\ngpsfifo=/TMP/My\tFifo\n");
    EXPECT_STREQ(mapname, "harbourchart\r");
    EXPECT_STREQ(gpsfifo_name, "/tmp/my\tfifo");
}

TEST(ConfigFile, LongLinesAreReadInPiecesOf254Characters)
{
    // A 600-character mapname line: its second piece starts with the key of the next
    // setting, which is found there and not in the real line below.
    std::string line = "mapname=" + std::string(246, 'a') + "zoomlevel=5" + std::string(343, 'b') + "\n";
    // The key and 246 letters fill the first piece: 8 + 246 = 254. The second piece starts with
    // zoomlevel=5 followed by letters, where the number stops, so 5 wins over the 9 on the later
    // line.
    readconfig(line + "zoomlevel=9\n");
    EXPECT_EQ(strlen(mapname), 246u);
    EXPECT_EQ(zoomlevel, 5);
}

TEST(ConfigFile, BinaryBytesNeverOverrunTheValues)
{
    // 131 is odd, so the low byte takes all 256 values in every 256 steps: NUL, line feed, # and =
    // all occur among the 2000 bytes.
    std::string junk;
    for (int i = 0; i < 2000; i++)
        junk += (char)((i * 131 + 7) & 0xFF);
    readconfig(junk + "\nmapname=" + junk + "\ngpsfifo=" + std::string(700, '\xff') + "\n");
    // A length below the array size shows that the terminator lies inside the array.
    EXPECT_LT(strlen(mapname), sizeof mapname);
    EXPECT_LT(strlen(gpsfifo_name), sizeof gpsfifo_name);
}

TEST(ConfigFile, DoublesIgnoreTheUsersLocale)
{
    // The German and Dutch locales write a decimal comma; setlocale returns null when one is not
    // installed. With neither, the numeric locale is C.UTF-8 and the expected values stay the
    // same.
    if (!setlocale(LC_ALL, "de_DE.UTF-8") && !setlocale(LC_ALL, "nl_NL.UTF-8"))
        setlocale(LC_NUMERIC, "C.UTF-8");
    readconfig("cali_lat1=50.25\ncali_long1=8,5\n");
    // The locale belongs to the whole process, so it is reset before later tests run.
    setlocale(LC_ALL, "C");
    EXPECT_EQ(cali_lat1, 50.25);
    // The number ends at the comma whatever the locale, so 8,5 gives 8.
    EXPECT_EQ(cali_long1, 8.0);
}

// The rule the tools share with the reader, on single lines.
TEST(ConfigFile, ToolsSeeLinesAsTheReaderDoes)
{
    // Here seen is the line after normalising and value the part after its first =; both go
    // unchecked when read is false, as for a comment.
    const struct {
        const char *line;
        bool read;
        const char *seen, *value;
    } lines[] = {
        {"xtiles=6\n", true, "xtiles=6", "6"},
        {"  X Tiles = 6 \n", true, "xtiles=6", "6"},
        {"#xtiles=3\n", false, "", ""},
        {" #xtiles=3\n", true, "#xtiles=3", "3"},
        {"mapname=My Map\r\n", true, "mapname=mymap\r", "mymap\r"},
        {"debug=\t1", true, "debug=\t1", "\t1"},
        {"showsz\n", true, "showsz", ""},
        {"zoomlevel=12=13\n", true, "zoomlevel=12=13", "12=13"},
        {"mapname=\xc3\x84rhus\n", true, "mapname=\xc3\x84rhus", "\xc3\x84rhus"},
    };
    for (const auto &l : lines) {
        // readerline rewrites its argument in place, so each literal is copied into a buffer of
        // the reader's piece size, 254 characters and the terminator. readervalue works on the
        // rewritten text and must come after it.
        char piece[255];
        snprintf(piece, sizeof piece, "%s", l.line);
        EXPECT_EQ(readerline(piece), l.read) << l.line;
        if (l.read) {
            EXPECT_STREQ(piece, l.seen) << l.line;
            EXPECT_STREQ(readervalue(piece), l.value) << l.line;
        }
    }
    for (const char *kept : {"/tmp/gps.fifo", "harbour", "", "a_b-c.d"})
        EXPECT_TRUE(readerkeeps(kept)) << kept;
    for (const char *changed : {"/tmp/GPS.fifo", "my map", "tab\there", "line\n"})
        EXPECT_FALSE(readerkeeps(changed)) << changed;
    EXPECT_EQ(findconfigkey("gpsfifo")->setting, (void *)gpsfifo_name);
    EXPECT_EQ(findconfigkey("screenwidth")->setting, (void *)&ScreenWidth);
    EXPECT_EQ(findconfigkey("cali_lat1")->type, CONFIG_DOUBLE);
    // Unlike the keys in lines, a name is looked up whole: gpsfifo_name contains gpsfifo and is
    // still not found.
    EXPECT_EQ(findconfigkey("gpsfifo_name"), nullptr);
}

TEST(ConfigFile, ToolsLookUpAValueWithoutTouchingTheSettings)
{
    readconfig(fullconfig);
    TempDir dir("config");
    std::string path = dir / "other.txt";
    ASSERT_TRUE(writetext(path, "xtilesize=300\nxtiles=2\n#debug=5\nMapName = Other Map\n"));
    char value[255] = "untouched";
    // The result is 0 when the key is found, 1 when no line holds it and -1 when the file is gone;
    // with 1 the value is emptied, so text from an earlier lookup does not survive.
    EXPECT_EQ(findconfigvalue(path.c_str(), "xtiles", value, sizeof value), 0);
    EXPECT_STREQ(value, "300"); // the first containing line, as the viewer reads it
    EXPECT_EQ(findconfigvalue(path.c_str(), "mapname", value, sizeof value), 0);
    EXPECT_STREQ(value, "othermap");
    EXPECT_EQ(findconfigvalue(path.c_str(), "debug", value, sizeof value), 1);
    EXPECT_STREQ(value, "");
    unlink(path.c_str());
    EXPECT_EQ(findconfigvalue(path.c_str(), "xtiles", value, sizeof value), -1);
    EXPECT_EQ(xtiles, 6);
    EXPECT_STREQ(mapname, "harbour");
}

TEST(ConfigFileDeath, MissingFileEndsWithStatus1AndItsName)
{
    snprintf(configfile, sizeof configfile, "/nonexistent/karvo.txt");
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program; ^
    // and $ make the pattern cover the whole of standard error.
    EXPECT_EXIT(read_config(), testing::ExitedWithCode(EXIT_NOOPEN),
                "^could not open /nonexistent/karvo.txt\n$");
}

TEST(CommandLine, PathFromTheFirstArgumentOrTheDeviceDefault)
{
    char prog[] = "karvo", a[] = "a.txt", b[] = "b.txt";
    char *one[] = {prog};
    setconfigpath(1, one);
    EXPECT_STREQ(configfile, "/mnt/sdcard/karvo/config.txt");
    char *three[] = {prog, a, b};
    setconfigpath(3, three);
    EXPECT_STREQ(configfile, "a.txt");
}

TEST(CommandLineDeath, PathLongerThan254CharactersIsRefused)
{
    std::string longpath(255, 'p');
    char prog[] = "karvo";
    char *argv[] = {prog, &longpath[0]};
    EXPECT_EXIT(setconfigpath(2, argv), testing::ExitedWithCode(EXIT_CONFIGPATH),
                "configuration path longer than 254 characters");
    // The longest path accepted: 254 characters and the terminator take 255 bytes, and it is
    // stored uncut.
    std::string fits(254, 'p');
    argv[1] = &fits[0];
    setconfigpath(2, argv);
    EXPECT_EQ(strlen(configfile), 254u);
}

struct GeometryCase {
    std::string file;
    // Each offending key as a blank, the key, = and its value, joined in a fixed order; empty when
    // nothing is wrong.
    std::string problems;
};

// Inside this namespace the plain name means this fixture, so the type that settingsgeometry
// returns must be written ::Geometry.
class Geometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, NamesTheOffendingKeys)
{
    readconfig(GetParam().file);
    EXPECT_EQ(geometryproblems(settingsgeometry()), GetParam().problems);
}

const std::string screen = "screenwidth=480\nscreenheight=272\n";

// Without a screen size the viewport falls back to 0 too, so four keys are named. 300 by 300 is
// 90000 tiles, and both counts are named although each is positive. A map of a single 10-pixel
// tile, far smaller than the screen, passes.
INSTANTIATE_TEST_SUITE_P(
    Checks, Geometry,
    testing::Values(
        GeometryCase{"xtiles=6\nytiles=5\nxtilesize=256\nytilesize=256\n" + screen, ""},
        GeometryCase{"xtiles=1\nytiles=1\nxtilesize=10\nytilesize=10\n" + screen, ""},
        GeometryCase{"xtiles=0\nytiles=5\nxtilesize=256\nytilesize=-3\n" + screen, " xtiles=0 ytilesize=-3"},
        GeometryCase{"xtiles=300\nytiles=300\nxtilesize=256\nytilesize=256\n" + screen,
                     " xtiles=300 ytiles=300"},
        GeometryCase{"xtiles=2\nytiles=2\nxtilesize=256\nytilesize=256\n", " screenwidth=0 screenheight=0"
                                                                           " xvpsize=0 yvpsize=0"},
        // Wider than the screen is shown; only the framebuffer's width bounds it.
        GeometryCase{"xtiles=2\nytiles=2\nxtilesize=256\nytilesize=256\nxvpsize=500\n" + screen, ""}));

TEST(Geometry, ScreenLargerThanTheFramebufferIsNamed)
{
    readconfig("xtiles=2\nytiles=2\nxtilesize=256\nytilesize=256\nscreenwidth=800\nscreenheight=272\n");
    ::Geometry g = settingsgeometry();
    // The framebuffer size is filled in by hand, as no device is opened here. A height of 272
    // equals the limit and passes; the viewport width, which falls back to 800 as well, is not
    // named beside the screen width.
    g.fbwidth = 480;
    g.fbheight = 272;
    EXPECT_EQ(std::string(geometryproblems(g)), " screenwidth=800");
}

} // namespace
