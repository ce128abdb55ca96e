// Touch zones on a 320 × 240 screen: the map loop's wide band (margin 33) and the menus'
// narrow one (margin 15), with touches on and next to every grid line.
#include "config/settings.h"
#include "map/zones.h"

#include <gtest/gtest.h>

namespace {

struct Touch {
    int x, y, zone;
};

class Zones : public ::testing::Test {
protected:
    void SetUp() override
    {
        ScreenWidth = 320;
        ScreenHeight = 240;
    }

    static void expectzones(const std::vector<Touch> &touches, int margin)
    {
        for (const Touch &t : touches)
            EXPECT_EQ(detect_direction(t.x, t.y, margin), t.zone)
                << "touch at " << t.x << "," << t.y << " margin " << margin;
    }
};

} // namespace

TEST_F(Zones, MapLoopBandOf33Percent)
{
    // Grid lines L 55, R 265, T 41, B 199.
    expectzones({
                    {0, 0, 7}, {319, 0, 1}, {319, 239, 3}, {0, 239, 5},
                    {160, 120, 0}, {160, 40, 8}, {160, 41, 0}, {160, 199, 0}, {160, 200, 4},
                    {266, 120, 2}, {265, 120, 0}, {54, 120, 6}, {55, 120, 0},
                    {55, 0, 0}, {265, 239, 0}, {56, 0, 8}, {264, 239, 4},
                    {266, 41, 2}, {266, 40, 1}, {54, 200, 5}, {54, 199, 6}, {54, 40, 7},
                    {266, 199, 2}, {266, 200, 3},
                },
                33);
}

TEST_F(Zones, MenuBandOf15PercentMatchesTheButtonGrid)
{
    // Grid lines L 112, R 208, T 84, B 156.
    expectzones({
                    {111, 83, 7}, {112, 83, 0}, {113, 83, 8}, {207, 83, 8}, {208, 83, 0}, {209, 83, 1},
                    {111, 84, 6}, {113, 84, 0}, {209, 84, 2},
                    {111, 156, 6}, {160, 156, 0}, {209, 156, 2},
                    {111, 157, 5}, {112, 157, 0}, {113, 157, 4}, {209, 157, 3},
                    {160, 120, 0}, {160, 0, 8}, {160, 239, 4}, {0, 120, 6}, {319, 120, 2},
                },
                15);
}

TEST_F(Zones, TouchesOffTheScreenFollowTheSameRules)
{
    expectzones({
                    {-5, 120, 6}, {-1, -1, 7}, {-100, 1000, 5},
                    {320, 120, 2}, {400, -3, 1}, {400, 300, 3},
                    {160, -10, 8}, {160, 1000, 4}, {55, -50, 0}, {265, 500, 0},
                },
                33);
}

TEST_F(Zones, GridFollowsTheConfiguredScreen)
{
    // 480 × 272 with margin 33: d 158, e 89, so L 82, R 398, T 47, B 225.
    ScreenWidth = 480;
    ScreenHeight = 272;
    expectzones({
                    {81, 47, 6}, {82, 0, 0}, {83, 46, 8}, {398, 271, 0}, {399, 46, 1},
                    {399, 225, 2}, {399, 226, 3}, {240, 226, 4}, {240, 136, 0},
                },
                33);
}
