// Averaging GPS samples, centring the view, and the position file "./geopos.txt".
#pragma once

double meanvalue(const double *values, int n);
int avggps(int n, double *lon, double *lat);
// 1: averaged GPS position, after the centring's pause; 2: the position file, whose caller
// takes the pause once the screen after it is shown.
int gpspos(int mode);
// The centring's pause, then a drain of the touchscreen: the finger that asked for it lifts.
void centringpause();
int write_geopos_to_file(double lat, double lon);

// Reads the first line of "./geopos.txt" as latitude and longitude ("%lf %lf"), with the
// messages both of its readers print: "Error reading from geoposfile ..." when it cannot
// be opened, "Lat/Long from geoposfile ..." at debug when a line was read. Returns 0 when
// two numbers were read, 1 otherwise; *lat and *lon are 0.0 unless two numbers were read.
int readgeoposfile(double *lat, double *lon);
