// Every menu and pointer-tool frame creates and destroys a screen-sized image, and every
// eviction frees tiles that the next loads allocate again. With the C library's default
// the freed top of the heap goes back to the kernel each time, and the next allocation
// pays a page fault for every page of it: on a screen-sized image that is ten times the
// work of filling it. A few megabytes kept cover a menu image and a pass's tiles.
#include "map/heap.h"

#include <malloc.h>

static const int keptbytes = 8 << 20;

void keepheap()
{
    mallopt(M_TRIM_THRESHOLD, keptbytes);
    // Large blocks (a tile of 256 KB, an image's row table) come from the heap too, so the
    // kept memory serves them instead of a fresh mapping per allocation.
    // 32-bit C libraries cap the threshold at 512 KB, which still covers a tile.
    if (mallopt(M_MMAP_THRESHOLD, keptbytes) == 0)
        mallopt(M_MMAP_THRESHOLD, 512 << 10);
}
