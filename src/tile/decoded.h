// What reading a tile file gave: the answer of both decoders.
#pragma once

enum {
    DECODED_NOFILE,     // the file cannot be opened
    DECODED_BROKEN,     // the library cannot decode it
    DECODED_PALETTE,    // a palette image
    DECODED_TRUECOLOUR, // a true-colour image
    DECODED_BYLIBRARY,  // not decoded here: the file is rewound for the library
};
