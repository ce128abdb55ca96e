// The start-up information screen: the main settings of the loaded configuration and the
// last saved position, so the user can check which map and calibration a zoom level
// loaded and where the view opens. White on the black screen left by the start-up clear.
#include "config/infoscreen.h"

#include "config/settings.h"
#include "device/fbrender.h"
#include "draw/text.h"
#include "device/touch.h"
#include "geo/gpspos.h"

#include <cstdio>

static const int labelx = 10;
static const int valuex = 170;
static const int white = 0xFFFF;
static const int black = 0x0000;
static const int valuesize = 256;

static void showint(int y, const char *label, int value);
static void showdouble(int y, const char *label, double value);
static void showrow(int y, const char *label, const char *value);

int display_config_info()
{
    show_config_info();
    wait_for_ts();
    return 0;
}

void show_config_info()
{
    char name[valuesize];
    snprintf(name, sizeof name, "%.*s", (int)sizeof mapname, mapname);
    showrow(10, "Mapname: ", name);
    showint(20, "Debug:", debug);
    showint(30, "killquelt:", killquelt);
    showint(40, "xtiles:", xtiles);
    showint(50, "ytiles:", ytiles);
    showint(60, "zoomlevel:", zoomlevel);
    showint(70, "toplefttile_x:", toplefttile_x);
    showint(80, "toplefttile_y:", toplefttile_y);
    showint(90, "showsz:", showsz);
    showint(100, "screenrecord:", screenrecord);
    showint(110, "scrollstep:", scrollstep);
    showdouble(130, "cali_lat1:", cali_lat1);
    showdouble(140, "cali_long1:", cali_long1);
    showdouble(150, "cali_lat2:", cali_lat2);
    showdouble(160, "cali_long2:", cali_long2);
    showint(170, "cali_x1:", cali_x1);
    showint(180, "cali_y1:", cali_y1);
    showint(190, "cali_x2:", cali_x2);
    showint(200, "cali_y2:", cali_y2);

    // A missing, empty or unreadable position file leaves both at 0.0, shown as 0.000000;
    // the reader prints its own messages.
    double lat = 0.0, lon = 0.0;
    readgeoposfile(&lat, &lon);
    showdouble(220, "last latitude:", lat);
    showdouble(230, "last longitude:", lon);

    FbRender_Flush();
}

static void showint(int y, const char *label, int value)
{
    char text[valuesize];
    snprintf(text, sizeof text, "%d", value);
    showrow(y, label, text);
}

// "%f" of a double beyond about 1e247 would not fit; snprintf cuts it at the buffer's end.
static void showdouble(int y, const char *label, double value)
{
    char text[valuesize];
    snprintf(text, sizeof text, "%f", value);
    showrow(y, label, text);
}

static void showrow(int y, const char *label, const char *value)
{
    FbRender_BlitText(labelx, y, white, black, label);
    FbRender_BlitText(valuex, y, white, black, value);
}
