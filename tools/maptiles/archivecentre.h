// Where an archive says its map lies, for the position a new map folder opens on.
#pragma once

// The archive's own centre in signed degrees: MBTiles' "center" metadata ("LON,LAT,ZOOM"),
// else the middle of its "bounds" ("WEST,SOUTH,EAST,NORTH"); PMTiles' header centre, else
// the middle of its header bounds (an archive whose bounds are all 0 states none). false
// when the archive of kind (openarchive's) states neither. Read while the archive is open.
bool archivecentre(int kind, double *lon, double *lat);
