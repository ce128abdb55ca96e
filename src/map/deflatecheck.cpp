// A second reading of an inflated deflate stream with zlib's rules: the block headers are
// read and the codes walked, nothing is written. libdeflate is more lenient than zlib in a
// few places, and zlib's verdict is the one the library path gives, so a stream only
// libdeflate takes must go to the library path. Stricter than zlib anywhere is harmless
// (the file goes to the library path); more lenient is not.
#include "map/deflatecheck.h"

#include <cstdint>
#include <cstring>

enum { MAXBITS = 15, FASTBITS = 11, LITLENS = 288, DISTS = 32 };

// A canonical code: a table of the stream's next FASTBITS bits, each entry the code's
// length, the extra bits after it, what the symbol is and the symbol itself; 0 for no
// code. A longer code is decoded from the counts and the sorted symbols.
enum : uint32_t {
    LONGCODE = 1u << 10,
    ENDCODE = 1u << 11,
    MATCHCODE = 1u << 12,
    KNOWN = 1u << 13,
    BADCODE = 1u << 14, // bits that are no code, or a code zlib refuses
    SPECIAL = LONGCODE | ENDCODE | MATCHCODE | BADCODE,
};
struct Code {
    uint32_t fast[1 << FASTBITS];
    uint32_t info[LITLENS]; // the entry of each symbol, its length left out
    uint16_t count[MAXBITS + 1];
    uint16_t symbol[LITLENS];
};
enum Alphabet { LENGTHCODES, LITLENCODES, DISTCODES };

// The stream's bits, least significant first. Past the end the buffer is filled with
// zeros; taking any of them is caught after each block.
struct Bits {
    const unsigned char *start, *at, *end;
    size_t buffer;
    int held;   // bits in the buffer
    int padded; // zero bits put in past the end
};

static const uint8_t lengthextra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint8_t distextra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
static const uint8_t lengthorder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

static inline void refill(Bits &b);
static inline void need(Bits &b, int bits);
static inline uint32_t take(Bits &b, int n);
static int decodelong(Bits *b, const Code &c);
static bool makecode(Code *c, const uint8_t *lengths, int n, Alphabet alphabet);
static uint32_t symbolinfo(int symbol, Alphabet alphabet);
static bool readdynamic(Bits *b, Code *litlen, Code *dist);
static void makefixed(Code *litlen, Code *dist);
static bool walkcodes(Bits *b, const Code &litlen, const Code &dist);
static bool skipstored(Bits *b);

bool deflatestrict(const unsigned char *data, size_t size)
{
    static Code litlen, dist, fixedlitlen, fixeddist;
    static bool fixedmade;
    if (!fixedmade) {
        makefixed(&fixedlitlen, &fixeddist);
        fixedmade = true;
    }
    Bits b = {data, data, data + size, 0, 0, 0};
    for (;;) {
        refill(b);
        uint32_t last = take(b, 1), type = take(b, 2);
        bool fine;
        if (type == 0)
            fine = skipstored(&b);
        else if (type == 1)
            fine = walkcodes(&b, fixedlitlen, fixeddist);
        else
            fine = type == 2 && readdynamic(&b, &litlen, &dist) && walkcodes(&b, litlen, dist);
        if (!fine || b.padded > b.held)
            return false;
        if (last)
            return true;
    }
}

// At least 8 × sizeof buffer - 7 bits in the buffer afterwards. The word read may reach
// into bytes not yet counted; their bits come in again at the same places.
static inline void refill(Bits &bits)
{
    Bits *b = &bits;
    const int width = 8 * (int)sizeof b->buffer;
    if (b->held > width - 8)
        return;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if ((size_t)(b->end - b->at) >= sizeof b->buffer) {
        size_t word;
        memcpy(&word, b->at, sizeof word);
        b->buffer |= word << b->held;
        int bytes = (width - 1 - b->held) >> 3;
        b->at += bytes;
        b->held += 8 * bytes;
        return;
    }
#endif
    while (b->held <= width - 8) {
        if (b->at < b->end)
            b->buffer |= (size_t)*b->at++ << b->held;
        else
            b->padded += 8;
        b->held += 8;
    }
}

// Refills only when fewer than bits (at most 25, or 57 on a 64-bit buffer) are held, so that on a 64-bit buffer one
// refill serves several codes.
static inline void need(Bits &b, int bits)
{
    if (b.held < bits)
        refill(b);
}

// n is at most 20; the buffer holds at least 25 bits after a refill.
static inline uint32_t take(Bits &b, int n)
{
    uint32_t v = (uint32_t)(b.buffer & (((size_t)1 << n) - 1));
    b.buffer >>= n;
    b.held -= n;
    return v;
}

// The entry of a code longer than the table, bit by bit from the first as the canonical
// code is laid out, its length put in; 0 where the bits are no code.
static int decodelong(Bits *b, const Code &c)
{
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= MAXBITS; len++) {
        code |= (int)take(*b, 1);
        int count = c.count[len];
        if (code - count < first) {
            uint32_t info = c.info[c.symbol[index + (code - first)]];
            return (int)(info == 0 ? BADCODE : info);
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return (int)BADCODE;
}

// The symbol of the next code, -1 for none (the code-length code).
static int decodesymbol(Bits *b, const Code &c)
{
    uint32_t e = c.fast[b->buffer & ((1u << FASTBITS) - 1)];
    if (e & LONGCODE)
        e = (uint32_t)decodelong(b, c);
    else
        take(*b, (int)(e & 31));
    return (e & BADCODE) ? -1 : (int)(e >> 16);
}

// What zlib makes of a symbol: codes it refuses have no entry.
static uint32_t symbolinfo(int symbol, Alphabet alphabet)
{
    uint32_t entry = (uint32_t)symbol << 16 | KNOWN;
    if (alphabet == LITLENCODES) {
        if (symbol == 256)
            return entry | ENDCODE;
        if (symbol > 256)
            return symbol >= 286 ? 0 : entry | MATCHCODE | (uint32_t)lengthextra[symbol - 257] << 5;
    } else if (alphabet == DISTCODES) {
        return symbol >= 30 ? 0 : entry | (uint32_t)distextra[symbol] << 5;
    }
    return entry;
}

// zlib's rules: no code over-subscribed; the code-length code complete; a literal/length or
// distance code incomplete only when it is one code of one bit (or, for distances, none).
static bool makecode(Code *c, const uint8_t *lengths, int n, Alphabet alphabet)
{
    memset(c->count, 0, sizeof c->count);
    for (int i = 0; i < n; i++)
        c->count[lengths[i]]++;
    int left = 1, longest = 0;
    for (int len = 1; len <= MAXBITS; len++) {
        left = (left << 1) - c->count[len];
        if (left < 0)
            return false;
        if (c->count[len] != 0)
            longest = len;
    }
    if (left > 0 && (alphabet == LENGTHCODES || longest > 1))
        return false;
    uint16_t offset[MAXBITS + 2], next[MAXBITS + 1];
    offset[1] = 0;
    int code = 0;
    for (int len = 1; len <= MAXBITS; len++) {
        offset[len + 1] = (uint16_t)(offset[len] + c->count[len]);
        code = (code + (len > 1 ? c->count[len - 1] : 0)) << (len > 1 ? 1 : 0);
        next[len] = (uint16_t)code;
    }
    for (uint32_t &e : c->fast)
        e = BADCODE;
    for (int i = 0; i < n; i++) {
        int len = lengths[i];
        uint32_t info = symbolinfo(i, alphabet);
        c->info[i] = info;
        if (len == 0)
            continue;
        c->symbol[offset[len]++] = (uint16_t)i;
        int k = next[len]++, reversed = 0;
        for (int j = 0; j < len; j++)
            reversed |= ((k >> j) & 1) << (len - 1 - j);
        uint32_t entry = info == 0 ? BADCODE : info | (uint32_t)len;
        if (len <= FASTBITS) {
            for (int f = reversed; f < (1 << FASTBITS); f += 1 << len)
                c->fast[f] = entry;
        } else {
            c->fast[reversed & ((1 << FASTBITS) - 1)] = LONGCODE;
        }
    }
    return true;
}

static void makefixed(Code *litlen, Code *dist)
{
    uint8_t lengths[LITLENS];
    for (int i = 0; i < LITLENS; i++)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    makecode(litlen, lengths, LITLENS, LITLENCODES);
    memset(lengths, 5, DISTS);
    makecode(dist, lengths, DISTS, DISTCODES);
}

static bool readdynamic(Bits *b, Code *litlen, Code *dist)
{
    refill(*b);
    int nlen = (int)take(*b, 5) + 257, ndist = (int)take(*b, 5) + 1, ncode = (int)take(*b, 4) + 4;
    if (nlen > 286 || ndist > 30)
        return false;
    uint8_t lengths[LITLENS + DISTS] = {};
    for (int i = 0; i < ncode; i++) {
        refill(*b);
        lengths[lengthorder[i]] = (uint8_t)take(*b, 3);
    }
    static Code lencode;
    if (!makecode(&lencode, lengths, 19, LENGTHCODES))
        return false;
    memset(lengths, 0, sizeof lengths);
    for (int have = 0; have < nlen + ndist;) {
        refill(*b);
        int symbol = decodesymbol(b, lencode);
        if (symbol < 0)
            return false;
        if (symbol < 16) {
            lengths[have++] = (uint8_t)symbol;
            continue;
        }
        int repeat, value = 0;
        if (symbol == 16) {
            if (have == 0)
                return false;
            value = lengths[have - 1];
            repeat = 3 + (int)take(*b, 2);
        } else if (symbol == 17) {
            repeat = 3 + (int)take(*b, 3);
        } else {
            repeat = 11 + (int)take(*b, 7);
        }
        if (have + repeat > nlen + ndist)
            return false;
        while (repeat-- > 0)
            lengths[have++] = (uint8_t)value;
    }
    if (lengths[256] == 0)
        return false;
    return makecode(litlen, lengths, nlen, LITLENCODES) && makecode(dist, lengths + nlen, ndist, DISTCODES);
}

// The codes of one block up to its end, each known to zlib. Distances beyond what the
// stream has given are refused by libdeflate as by zlib, so they are not followed here.
static bool walkcodes(Bits *b, const Code &litlen, const Code &dist)
{
    // A copy whose address is never taken, so that it stays in registers.
    Bits s = *b;
    const uint32_t mask = (1u << FASTBITS) - 1;
    bool fine;
    // A 64-bit buffer holds two literals' codes after one refill.
    const bool wide = sizeof s.buffer >= 8;
    for (;;) {
        need(s, wide ? 32 : 20);
        uint32_t e = litlen.fast[s.buffer & mask];
        if ((e & SPECIAL) == 0) {
            take(s, (int)(e & 31));
            if (wide) {
                e = litlen.fast[s.buffer & mask];
                if ((e & SPECIAL) == 0)
                    take(s, (int)(e & 31));
            }
            continue;
        }
        if (e & LONGCODE) {
            *b = s;
            e = (uint32_t)decodelong(b, litlen);
            s = *b;
            take(s, (int)((e >> 5) & 31));
        } else {
            take(s, (int)((e & 31) + ((e >> 5) & 31)));
        }
        if (e & (BADCODE | ENDCODE)) {
            fine = (e & BADCODE) == 0;
            break;
        }
        if ((e & MATCHCODE) == 0)
            continue;
        need(s, 15);
        e = dist.fast[s.buffer & mask];
        if (e & LONGCODE) {
            *b = s;
            e = (uint32_t)decodelong(b, dist);
            s = *b;
        } else {
            take(s, (int)(e & 31));
        }
        if (e & BADCODE) {
            fine = false;
            break;
        }
        need(s, 13);
        take(s, (int)((e >> 5) & 31));
    }
    *b = s;
    return fine;
}

static bool skipstored(Bits *b)
{
    // On from the byte after the header's bits.
    size_t taken = (size_t)(b->at - b->start) * 8 + (size_t)b->padded - (size_t)b->held;
    if (b->padded > b->held)
        return false;
    b->at = b->start + (taken + 7) / 8;
    b->buffer = 0;
    b->held = b->padded = 0;
    if (b->end - b->at < 4)
        return false;
    size_t length = b->at[0] | (size_t)b->at[1] << 8;
    if ((length ^ 0xFFFF) != (b->at[2] | (size_t)b->at[3] << 8))
        return false;
    b->at += 4;
    if ((size_t)(b->end - b->at) < length)
        return false;
    b->at += length;
    return true;
}
