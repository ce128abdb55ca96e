// Device frames of any true-colour format back to RGB565, field by field.
#include "devframe.h"

#include <stdexcept>

// Each field is given as offset, length and msb_right, the offset counted from the lowest bit of
// the pixel.
DevFormat devformat(const std::string &name)
{
    if (name == "rgb565")
        return {16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}};
    if (name == "bgr565")
        return {16, {0, 5, 0}, {5, 6, 0}, {11, 5, 0}};
    // The 24 and 32 bit variants share their fields; the fourth byte lies above bit 23, where no
    // field looks.
    if (name == "rgb888" || name == "xrgb8888" || name == "argb8888")
        return {name == "rgb888" ? 24u : 32u, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}};
    if (name == "bgr888" || name == "xbgr8888")
        return {name == "bgr888" ? 24u : 32u, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}};
    throw std::runtime_error("no device format " + name);
}

// The field's value cut to its top bits (fields narrower than bits are not read back).
static unsigned topbits(uint32_t pixel, const struct fb_bitfield &field, unsigned bits)
{
    // The field must be at least bits wide, or the second shift count would wrap. An 8-bit green
    // of 0xFF cut to 6 bits is 255 >> 2 = 63.
    uint32_t value = (pixel >> field.offset) & ((1u << field.length) - 1);
    return value >> (field.length - bits);
}

std::vector<uint16_t> rgb565frame(const std::string &memory, unsigned width, unsigned height,
                                  unsigned stride, const DevFormat &format)
{
    unsigned bytes = format.bpp / 8;
    // The last row needs only its pixels, not its padding: two rows of 480 four-byte pixels at
    // stride 2048 need 2048 + 1920 = 3968 bytes. Height 0 is tested first because height - 1 would
    // wrap.
    if (height == 0 || memory.size() < (size_t)stride * (height - 1) + (size_t)width * bytes)
        return {};
    std::vector<uint16_t> frame;
    frame.reserve((size_t)width * height);
    for (unsigned y = 0; y < height; y++)
        for (unsigned x = 0; x < width; x++) {
            size_t at = (size_t)y * stride + (size_t)x * bytes;
            uint32_t pixel = 0;
            // Bytes are joined lowest first, which also serves three-byte pixels; the unsigned
            // cast stops a byte above 0x7F from setting all the higher bits.
            for (unsigned i = 0; i < bytes; i++)
                pixel |= (uint32_t)(unsigned char)memory[at + i] << (8 * i);
            frame.push_back((uint16_t)(topbits(pixel, format.red, 5) << 11 |
                                       topbits(pixel, format.green, 6) << 5 |
                                       topbits(pixel, format.blue, 5)));
        }
    return frame;
}
