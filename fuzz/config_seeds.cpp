// Seeds of config_fuzz: the device's configuration file and damaged variants of it.
#include "seeds.h"

static Seeds configseeds()
{
    // The numbers agree with each other: 4 × 3 tiles of 256 pixels make a map of 1024 × 768, the
    // very corner that cali_x2 and cali_y2 name.
    const std::string device =
        "xtiles=4\nytiles=3\nxtilesize=256\nytilesize=256\nscrollstep=20\nscreenwidth=480\n"
        "screenheight=272\nxvpsize=0\nyvpsize=0\ncachemaxtiles=9\ndebug=0\ntoplefttile_x=536\n"
        "toplefttile_y=356\nzoomlevel=10\nxvpstart=0\nyvpstart=0\nshowsz=1\nscreenrecord=0\n"
        "killquelt=0\ncali_lat1=50.250000\ncali_long1=8.500000\ncali_lat2=49.900000\n"
        "cali_long2=9.200000\ncali_x1=0\ncali_y1=0\ncali_x2=1024\ncali_y2=768\nmapname=Taunus\n"
        "gpsfifo=/tmp/gps.fifo\n";
    // Past the intact file, numbers go just out of range: 1e400 overflows a double, -2147483649 is
    // one below a 32-bit int.
    return {
        device,
        "# a comment\nXTILES = 2\nYTiles=2\nxtilesize=-5\nytilesize=99999999999\nscreenwidth\n",
        "xtiles=300\nytiles=300\ncali_lat1=1,5\ncali_long1=1e400\ncali_x1=-2147483649\n",
        std::string(300, 'x') + "=1\nmapname=" + std::string(400, 'm') + "\n",
        "xtiles=1\r\nytiles=1\r\nxtilesize=1\r\nytilesize=1\r\nscreenwidth=1\r\nscreenheight=1\r\n",
        "",
    };
}

KARVO_FUZZ_SEEDS(config_fuzz, configseeds);
