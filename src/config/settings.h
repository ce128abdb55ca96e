// The settings of one map at one zoom level, read once from the configuration file,
// and the view state. Plain process-wide variables named like their keys.
#pragma once

extern int xtiles, ytiles, xtilesize, ytilesize;
extern int scrollstep;
extern int ScreenWidth, ScreenHeight;
extern int xvpsize, yvpsize;
extern int cachemaxtiles;
extern int debug;
extern int toplefttile_x, toplefttile_y, zoomlevel;
extern int xvpstart, yvpstart;
extern int showsz, screenrecord, killquelt;
extern double cali_lat1, cali_lat2, cali_long1, cali_long2;
extern int cali_x1, cali_x2, cali_y1, cali_y2;
extern char mapname[255];
extern char gpsfifo_name[255];
extern char configfile[255];
extern int xvp, yvp;

// Value text of the first line of the configuration file that contains key (lower case);
// the empty string when none does. Ends the process with status 1 when the file cannot be
// opened. The result points into a buffer that the next call overwrites.
char *loadconfigline(const char *key);

// Fills every setting from the file named by configfile. Returns 0.
int read_config();
