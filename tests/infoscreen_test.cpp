// The start-up information screen of the real viewer, run headless: the third flush of a
// process is the information screen, drawn as white text over the black start-up screen.
// Each frame is compared with the same text drawn here into a back buffer of the same size.
#include "harness.h"

#include "config/settings.h"
#include "device/backarea.h"
#include "device/fbrender.h"
#include "draw/text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const int infoscreenflush = 3;
const int W = 480, H = 272;

struct Row {
    int y;
    std::string label, value;
};

// The rows of the screen for the default test configuration, with the values given.
std::vector<Row> screenrows(const std::map<std::string, std::string> &values)
{
    auto v = [&](const char *key) { return values.at(key); };
    return {
        {10, "Mapname: ", v("mapname")},        {20, "Debug:", v("debug")},
        {30, "killquelt:", v("killquelt")},       {40, "xtiles:", v("xtiles")},
        {50, "ytiles:", v("ytiles")},             {60, "zoomlevel:", v("zoomlevel")},
        {70, "toplefttile_x:", v("toplefttile_x")}, {80, "toplefttile_y:", v("toplefttile_y")},
        {90, "showsz:", v("showsz")},             {100, "screenrecord:", v("screenrecord")},
        {110, "scrollstep:", v("scrollstep")},    {130, "cali_lat1:", v("cali_lat1")},
        {140, "cali_long1:", v("cali_long1")},    {150, "cali_lat2:", v("cali_lat2")},
        {160, "cali_long2:", v("cali_long2")},    {170, "cali_x1:", v("cali_x1")},
        {180, "cali_y1:", v("cali_y1")},          {190, "cali_x2:", v("cali_x2")},
        {200, "cali_y2:", v("cali_y2")},          {220, "last latitude:", v("lat")},
        {230, "last longitude:", v("lon")},
    };
}

// The rows drawn white on black into a local back buffer of the screen's size.
std::vector<uint16_t> expectedscreen(const std::vector<Row> &rows)
{
    std::vector<char> memory((size_t)W * H * 2, 0);
    vinfo = {};
    vinfo.xres = W;
    vinfo.yres = H;
    vinfo.bits_per_pixel = 16;
    screensize = memory.size();
    fbbackp = memory.data();
    findbackarea();
    ScreenWidth = W;
    ScreenHeight = H;
    for (const Row &row : rows) {
        FbRender_BlitText(10, row.y, 0xFFFF, 0x0000, row.label.c_str());
        FbRender_BlitText(170, row.y, 0xFFFF, 0x0000, row.value.c_str());
    }
    std::vector<uint16_t> pixels((size_t)W * H);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = loadpixel(memory.data() + 2 * i);
    fbbackp = nullptr;
    return pixels;
}

// The first pixel where two screens differ, as text, or "" when they are the same.
std::string firstdifference(const std::vector<uint16_t> &got, const std::vector<uint16_t> &want)
{
    if (got.size() != want.size())
        return "frame of " + std::to_string(got.size()) + " pixels";
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i])
            return "pixel " + std::to_string(i % W) + "," + std::to_string(i / W) + " is " +
                   std::to_string(got[i]) + ", expected " + std::to_string(want[i]);
    return "";
}

size_t count(const std::string &text, const std::string &line)
{
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        n++;
    return n;
}

struct Scenario {
    const char *what;
    std::map<std::string, std::string> config; // replaced configuration values
    const char *geopos;                         // contents of ./geopos.txt, or none
    std::map<std::string, std::string> shown;   // value texts that differ from the defaults
    std::vector<std::string> errlines;          // each expected twice: the centring reads too
};

// The values the default test configuration shows.
std::map<std::string, std::string> defaultshown()
{
    return {{"mapname", "testmap"},   {"debug", "0"},          {"killquelt", "0"},
            {"xtiles", "4"},          {"ytiles", "3"},         {"zoomlevel", "10"},
            {"toplefttile_x", "100"}, {"toplefttile_y", "200"}, {"showsz", "1"},
            {"screenrecord", "1"},    {"scrollstep", "20"},    {"cali_lat1", "50.000000"},
            {"cali_long1", "10.000000"}, {"cali_lat2", "49.000000"}, {"cali_long2", "11.000000"},
            {"cali_x1", "0"},         {"cali_y1", "0"},        {"cali_x2", "1000"},
            {"cali_y2", "1000"},      {"lat", "0.000000"},     {"lon", "0.000000"}};
}

} // namespace

TEST(InfoScreen, ShowsTheLoadedSettingsAndTheLastSavedPosition)
{
    const Scenario scenarios[] = {
        {"a saved position at debug 1",
         {{"debug", "1"}},
         "48.5 9.25\n",
         {{"debug", "1"}, {"lat", "48.500000"}, {"lon", "9.250000"}},
         {"Lat/Long from geoposfile: 48.500000/9.250000\n"}},
        {"no position file",
         {},
         nullptr,
         {},
         {"Error reading from geoposfile ./geopos.txt\n"}},
        {"a position file that is not two numbers",
         {{"debug", "2"}},
         "north\n",
         {{"debug", "2"}},
         {"Lat/Long from geoposfile: 0.000000/0.000000\n"}},
        {"another map with a negative calibration pixel",
         {{"mapname", "Harbour Chart"}, {"xtiles", "7"}, {"ytiles", "5"}, {"zoomlevel", "13"},
          {"toplefttile_x", "4301"}, {"toplefttile_y", "2803"}, {"showsz", "0"},
          {"scrollstep", "-35"}, {"cali_lat1", "52.49"}, {"cali_long1", "13.45"},
          {"cali_lat2", "-0.125"}, {"cali_long2", "100.0000004"}, {"cali_x1", "-12"},
          {"cali_y1", "-40"}, {"cali_x2", "3000"}, {"cali_y2", "2000"}},
         "52.490000 13.450000",
         {{"mapname", "harbourchart"}, {"xtiles", "7"}, {"ytiles", "5"}, {"zoomlevel", "13"},
          {"toplefttile_x", "4301"}, {"toplefttile_y", "2803"}, {"showsz", "0"},
          {"scrollstep", "-35"}, {"cali_lat1", "52.490000"}, {"cali_long1", "13.450000"},
          {"cali_lat2", "-0.125000"}, {"cali_long2", "100.000000"}, {"cali_x1", "-12"},
          {"cali_y1", "-40"}, {"cali_x2", "3000"}, {"cali_y2", "2000"},
          {"lat", "52.490000"}, {"lon", "13.450000"}},
         {}},
        {"a map name longer than the screen",
         {{"mapname", std::string(60, 'w') + "end"}},
         "1 2",
         {{"mapname", std::string(60, 'w') + "end"}, {"lat", "1.000000"}, {"lon", "2.000000"}},
         {}},
    };
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.what);
        MapDir map("infoscreen");
        map.writeconfig(s.config);
        if (s.geopos)
            map.writefile("geopos.txt", s.geopos);
        Viewer viewer(map);
        ASSERT_TRUE(viewer.waitfor(infoscreenflush)) << viewer.out() << viewer.err();

        std::map<std::string, std::string> shown = defaultshown();
        for (const auto &[key, value] : s.shown)
            shown[key] = value;
        EXPECT_EQ(firstdifference(viewer.frame(infoscreenflush), expectedscreen(screenrows(shown))), "");

        std::string err = viewer.err();
        for (const std::string &line : s.errlines)
            EXPECT_EQ(count(err, line), 2u) << err;
        if (s.errlines.empty()) {
            EXPECT_EQ(err, "");
        }
        EXPECT_TRUE(viewer.running());
    }
}

TEST(InfoScreen, IsWhiteTextOnTheBlackStartScreenAndStopsAtTheRightEdge)
{
    MapDir map("infoscreenedge");
    map.writeconfig({{"mapname", std::string(60, 'm')}});
    Viewer viewer(map);
    ASSERT_TRUE(viewer.waitfor(infoscreenflush)) << viewer.out() << viewer.err();
    std::vector<uint16_t> frame = viewer.frame(infoscreenflush);
    ASSERT_EQ(frame.size(), (size_t)W * H);
    for (uint16_t p : viewer.frame(infoscreenflush - 1))
        ASSERT_EQ(p, 0x0000);
    size_t white = 0;
    for (uint16_t p : frame) {
        ASSERT_TRUE(p == 0x0000 || p == 0xFFFF) << p;
        white += p == 0xFFFF;
    }
    EXPECT_GT(white, 0u);
    // The M of "Mapname: " at (10, 10): its outer columns are set from the top row down.
    for (int y = 10; y <= 16; y++) {
        EXPECT_EQ(frame[(size_t)y * W + 10], 0xFFFF) << "row " << y;
        EXPECT_EQ(frame[(size_t)y * W + 14], 0xFFFF) << "row " << y;
    }
    EXPECT_EQ(frame[(size_t)17 * W + 10], 0x0000);
    // The map name fits 38 whole characters from x = 170: the last m lies in columns 466
    // to 470, its outer strokes set in its fourth row.
    EXPECT_EQ(frame[(size_t)13 * W + 466], 0xFFFF);
    EXPECT_EQ(frame[(size_t)13 * W + 470], 0xFFFF);
    for (int x = 471; x < W; x++)
        for (int y = 10; y <= 17; y++)
            EXPECT_EQ(frame[(size_t)y * W + x], 0x0000) << x << "," << y;
    // The rows between the groups stay empty.
    for (int x = 0; x < W; x++) {
        EXPECT_EQ(frame[(size_t)125 * W + x], 0x0000);
        EXPECT_EQ(frame[(size_t)215 * W + x], 0x0000);
    }
}

TEST(InfoScreen, AwaitsATouchBeforeTheMapIsShown)
{
    MapDir map("infoscreentouch");
    map.writeconfig();
    map.writegrid(10, 100, 200, 4, 3);
    Viewer viewer(map);
    ASSERT_TRUE(viewer.waitfor(infoscreenflush)) << viewer.out() << viewer.err();
    EXPECT_TRUE(viewer.running());
    EXPECT_EQ(viewer.passinfoscreen(), infoscreenflush + 1) << viewer.out() << viewer.err();
    EXPECT_TRUE(viewer.running());
}
