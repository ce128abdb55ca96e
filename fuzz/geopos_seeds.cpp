// Seeds of geopos_fuzz: saved positions, good and damaged.
#include "seeds.h"

static Seeds geoposseeds()
{
    return {"48.117300 11.516667", "48.5\t9.25 rest\n1 2\n", "48.5\n9.25\n", "-nan -nan",
            "1e308 -1e308", "harbour", "", "0x1p-1074 inf"};
}

KARVO_FUZZ_SEEDS(geopos_fuzz, geoposseeds);
