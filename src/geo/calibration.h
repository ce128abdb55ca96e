// The two-point calibration: longitude linear in the map column, latitude in the map row.
#pragma once

int xytogeo(int x, int y, double *lat, double *lon);
int geotoxy(double lat, double lon, int *x, int *y);
