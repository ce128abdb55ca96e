// karvo-tour as a user runs it: every screen of the demo map, the README's pictures among
// its frames, the real USGS tree with tile annotations and a GPS frame, and its usage.
#include "files.h"
#include "process.h"
#include "scratch.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string realtree = KARVO_SOURCE_DIR "/../shared/maps/usgs-whitney";

// The PNG paths the tour printed, in order.
std::vector<std::string> printedframes(const Result &r)
{
    std::vector<std::string> pngs;
    for (const std::string &line : splitlines(r.out))
        if (line.size() > 4 && line.compare(line.size() - 4, 4, ".png") == 0)
            pngs.push_back(line);
    return pngs;
}

// The printed frame OUTDIR/NN-what.png, empty when there is none.
std::string frameof(const Result &r, const std::string &what)
{
    for (const std::string &p : printedframes(r)) {
        size_t slash = p.rfind('/') + 1;
        if (p.size() == slash + 3 + what.size() + 4 && p.compare(slash + 3, what.size(), what) == 0)
            return p;
    }
    return "";
}

// Pixels in which two pictures differ; -1 when either cannot be read or their sizes differ.
long differingpixels(const std::string &a, const std::string &b)
{
    gdImagePtr x = readpng(a), y = readpng(b);
    long differing = -1;
    if (x && y && gdImageSX(x) == gdImageSX(y) && gdImageSY(x) == gdImageSY(y)) {
        differing = 0;
        for (int r = 0; r < gdImageSY(x); r++)
            for (int c = 0; c < gdImageSX(x); c++)
                differing += (gdImageGetTrueColorPixel(x, c, r) & 0xFFFFFF) !=
                             (gdImageGetTrueColorPixel(y, c, r) & 0xFFFFFF);
    }
    if (x)
        gdImageDestroy(x);
    if (y)
        gdImageDestroy(y);
    return differing;
}

// One tour of the demo map for the whole suite: it takes seconds.
class DemoTour : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir("tour");
        ASSERT_EQ(run({"karvo-demo-map", *dir / "demo-map"}).status, 0);
        ASSERT_EQ(run({"karvo-mapconfig", *dir / "demo-map"}).status, 0);
        before = new std::string(slurp(*dir / "demo-map/config-13.txt"));
        result = new Result(run({"karvo-tour", *dir / "demo-map", *dir / "out"}));
    }
    static void TearDownTestSuite()
    {
        delete result;
        delete before;
        delete dir;
    }
    static TempDir *dir;
    static std::string *before;
    static Result *result;
};
TempDir *DemoTour::dir;
std::string *DemoTour::before;
Result *DemoTour::result;

} // namespace

TEST_F(DemoTour, WalksEveryScreenOfTheDemoMapAndSavesItsFrames)
{
    const Result &r = *result;
    ASSERT_EQ(r.status, 0) << r.err << slurp(*dir / "out/karvo.log");
    std::vector<std::string> pngs = printedframes(r);
    // Each screen of the viewer has its frame; a step the viewer did not reach would
    // have ended the tour with a failure instead.
    for (const char *what : {"info", "scroll-right", "scroll-up-left", "menu", "scrollspeed-menu",
                             "debug-tiles", "calibrate", "geo-coords", "gps-pos", "zoom-in", "zoom-out"})
        EXPECT_NE(frameof(r, what), "") << what << " in\n" << r.out;
    std::set<std::string> contents;
    for (const std::string &p : pngs) {
        gdImagePtr im = readpng(p);
        ASSERT_NE(im, nullptr) << p;
        EXPECT_EQ(gdImageSX(im), 480) << p;
        EXPECT_EQ(gdImageSY(im), 272) << p;
        gdImageDestroy(im);
        contents.insert(slurp(p));
    }
    EXPECT_GT(contents.size(), pngs.size() * 3 / 4) << "frames of different screens differ";
    // The tour works on copies: the map's own configuration stays as it was.
    EXPECT_EQ(slurp(*dir / "demo-map/config-13.txt"), *before);
    EXPECT_FALSE(exists(*dir / "demo-map/frames"));
}

// The tour is deterministic, so its frames are compared pixel for pixel. After a change
// to what the viewer draws, scripts/tourframes.sh writes the pictures anew; this test
// never does.
TEST_F(DemoTour, ReadmePicturesAreWhatTheTourDraws)
{
    ASSERT_EQ(result->status, 0) << result->err;
    std::string docs = std::string(KARVO_SOURCE_DIR) + "/docs/tour/";
    std::set<std::string> listed;
    for (const std::string &line : splitlines(slurp(docs + "frames.txt"))) {
        if (line.empty() || line[0] == '#')
            continue;
        std::string name = line.substr(0, line.find(' ')), what = line.substr(line.find(' ') + 1);
        listed.insert("docs/tour/" + name + ".png");
        std::string frame = frameof(*result, what);
        ASSERT_NE(frame, "") << "the tour saves no frame " << what;
        ASSERT_TRUE(exists(docs + name + ".png")) << docs << name << ".png is missing";
        EXPECT_EQ(differingpixels(docs + name + ".png", frame), 0)
            << "docs/tour/" << name << ".png is not the tour's " << frame
            << " any more: scripts/tourframes.sh writes it anew";
    }
    // The README shows exactly the pictures the script writes.
    std::string readme = slurp(std::string(KARVO_SOURCE_DIR) + "/README.md");
    std::set<std::string> shown;
    for (size_t at = readme.find("docs/tour/"); at != std::string::npos; at = readme.find("docs/tour/", at + 1)) {
        size_t end = readme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", at + 10);
        if (end != std::string::npos && readme.compare(end, 4, ".png") == 0)
            shown.insert(readme.substr(at, end + 4 - at));
    }
    EXPECT_EQ(shown, listed);
}

TEST(Tour, RealTreeShowsTileAnnotationsAndAGpsFrame)
{
    if (!exists(realtree + "/16"))
        GTEST_SKIP() << "no " << realtree << " (the shared real tile trees) beside the checkout";
    // As scripts/demo.sh does it: the zoom folders linked into a map folder of our own,
    // with configurations made for them.
    TempDir dir("usgs");
    ASSERT_EQ(mkdir((dir / "map").c_str(), 0755), 0);
    for (int z = 9; z <= 16; z++)
        ASSERT_EQ(symlink((realtree + "/" + std::to_string(z)).c_str(), (dir / "map/" + std::to_string(z)).c_str()), 0);
    ASSERT_EQ(run({"karvo-mapconfig", realtree, "--out", dir / "map"}).status, 0);

    Result r = run({"karvo-tour", dir / "map", dir / "out"});
    std::string log = slurp(dir / "out/karvo.log");
    ASSERT_EQ(r.status, 0) << r.err << log;
    EXPECT_EQ(r.err, "") << "nothing is left out";
    EXPECT_NE(frameof(r, "debug-tiles"), "") << r.out;
    EXPECT_NE(frameof(r, "gps-pos"), "") << r.out;
    // Tiles are named on loading only with debug on, and each carries its annotation.
    EXPECT_NE(log.find("\nload ./15/"), std::string::npos) << log;
    // The made track lies inside the map: every sample of the centring counts.
    EXPECT_NE(log.find("5 of 5 evaluations are ok"), std::string::npos) << log;
}

// Without GPS the tour walks every other screen and says in one line what it misses.
TEST(Tour, SaysExactlyWhatIsMissingForGpsPos)
{
    TempDir dir("nogps");
    std::string map = dir / "demo-map", bin = dir / "bin";
    ASSERT_EQ(run({"karvo-demo-map", map}).status, 0);
    ASSERT_EQ(run({"karvo-mapconfig", map}).status, 0);
    // The tour and the launcher find their programs in their own folder.
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    for (const char *program : {"karvo", "karvo-launch", "karvo-tour"})
        ASSERT_EQ(run({"/bin/cp", programpath(program), bin}).status, 0) << program;
    // The start level's calibration moved west, where an NMEA line has no place.
    std::string west = dir / "west";
    ASSERT_EQ(run({"/bin/cp", "-R", map, west}).status, 0);
    ASSERT_EQ(unlink((west + "/track.nmea").c_str()), 0);
    std::string config = slurp(west + "/config-13.txt");
    for (const char *key : {"cali_long1=", "cali_long2="})
        config.insert(config.find(key) + strlen(key), "-");
    ASSERT_TRUE(writetext(west + "/config-13.txt", config));

    struct Case {
        std::string tour, map, missing;
    } cases[] = {
        {bin + "/karvo-tour", map, "no karvo-nmea-replay next to karvo-tour in " + bin},
        {programpath("karvo-tour"), west,
         "no " + west + "/track.nmea, and no track can be made: the calibration of config-13.txt puts the map at 47.9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.missing);
        Result r = run({c.tour, c.map, dir / "out"});
        ASSERT_EQ(r.status, 0) << r.err << slurp(dir / "out/karvo.log");
        EXPECT_EQ(r.err.compare(0, 12 + c.missing.size(), "karvo-tour: " + c.missing), 0) << r.err;
        const std::string end = ": GPS-Pos left out\n";
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_EQ(r.err.compare(r.err.size() - end.size(), end.size(), end), 0) << r.err;
        EXPECT_EQ(frameof(r, "gps-pos"), "") << r.out;
        EXPECT_NE(frameof(r, "zoom-out"), "") << "the steps after GPS-Pos: " << r.out;
    }
}

TEST(Tour, AnswersHelpAndRefusesWrongArguments)
{
    TempDir dir;
    const std::string usage = "usage: karvo-tour MAPDIR OUTDIR\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        bool help;
    } cases[] = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{dir / "map", dir / "out", "--help"}, 0, true},
        {{}, 2, false},
        {{dir / "map"}, 2, false},
        {{dir / "map", dir / "out", "more"}, 2, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"karvo-tour"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = run(args);
        SCOPED_TRACE(args.size() > 1 ? args[1] : "no arguments");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ((c.help ? r.out : r.err).compare(0, usage.size(), usage), 0) << r.out << r.err;
        EXPECT_EQ(c.help ? r.err : r.out, "");
    }
    EXPECT_FALSE(exists(dir / "out")) << "help touches nothing";
}
