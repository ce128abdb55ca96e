// What a run again leaves of an earlier run's map when the archive file changed in place
// (another export of the same size, a tile damaged on the disk): the files of places
// that the archive no longer gives, or gives damaged, go, so that the folder holds what a
// first run from this archive makes.
#pragma once
#include "plan.h"
#include "region.h"

#include <string>

// After every tile is handled, before the record is saved: removes, for each entry of the
// loaded record that lies in this run's archive levels zmin to zmax and region and that
// no tile of this run made again, the files of it that no tile of this run made; its
// entry leaves the record. Levels of the folder that were refused are left as they are.
// The number of files removed.
long removeleftovers(const std::string &out, int zmin, int zmax, const Region &r, int tilesize,
                     const bool refused[PLAN_LEVELS]);
