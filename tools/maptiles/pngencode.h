// The PNG files of the map folder: each row filtered by the one of none, sub and up whose
// bytes sum least as signed values (libpng's default rule over those three; none for
// palette images) and the whole image compressed at once with libdeflate.
#pragma once
#include <cstddef>
#include <vector>

enum { PNG_RGB = 2, PNG_PALETTE = 3, PNG_RGBA = 6 };

struct PngImage {
    int width, height;
    int colourtype;              // PNG_RGB, PNG_RGBA or PNG_PALETTE
    const unsigned char *pixels; // rows of 3 or 4 bytes a pixel, or one palette index a pixel
    const unsigned char *palette; // colours × RGB, for PNG_PALETTE
    int colours;                  // 1 to 256, for PNG_PALETTE
    long transparent;             // for PNG_RGB: the colour 0xRRGGBB shown transparent, or -1
};

// The PNG file of im (appended to png). Palette images take the fewest bits a pixel their
// colours need (1, 2, 4 or 8). 0 on success, 1 when memory runs out.
int pngencode(const PngImage &im, std::vector<unsigned char> *png);

