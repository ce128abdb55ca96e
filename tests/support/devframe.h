// Reading back a frame from framebuffer memory that is not the back buffer's RGB565 with
// packed rows: another pixel format, padded rows.
#pragma once
#include <cstdint>
#include <linux/fb.h>
#include <string>
#include <vector>

struct DevFormat {
    unsigned bpp;
    struct fb_bitfield red, green, blue;
};

// The pixel formats by the names of KARVO_FB_FORMAT.
DevFormat devformat(const std::string &name);

// The width × height pixels of a frame in device memory (rows of stride bytes) as RGB565:
// the top 5, 6 and 5 bits of each colour field. Empty when the memory is too short.
std::vector<uint16_t> rgb565frame(const std::string &memory, unsigned width, unsigned height,
                                  unsigned stride, const DevFormat &format);
