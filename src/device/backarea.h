// The part of the back buffer the drawers may write: whole pixels of whole device rows.
// Worked out once when the framebuffer opens; every drawer clips to the configured screen
// first and to this area second, so that a configuration larger than the device (refused
// at start, but not by the drawers' tests) never reaches past the buffer.
#pragma once

// The back buffer itself (fbrender.h).
extern char *fbbackp;

struct BackArea {
    long stride;       // bytes from one device row to the next
    long long columns; // pixels of a device row, as far as the stride holds them
    long long rows;    // device rows, as far as the buffer holds them
    long long bytes;   // rows × stride: the bytes any pixel may lie in
};

extern BackArea backarea;

// The back-buffer address of pixel (x, y), or null when it lies outside the area or there
// is no back buffer.
inline char *backpixelat(long long x, long long y)
{
    if (fbbackp == nullptr || x < 0 || y < 0 || x >= backarea.columns || y >= backarea.rows)
        return nullptr;
    return fbbackp + y * backarea.stride + 2 * x;
}
