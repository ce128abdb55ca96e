// The map folder an import writes: its tile tree, a note of which archive it came from
// ("karvo-maptiles.txt": the archive's name, attribution, size and a hash of its first
// bytes) and, while tiles are still being written, the mark "INCOMPLETE.txt". A folder is
// never presented as complete before the last tile and configuration are in place: the
// configurations are removed at the start, and the mark goes only after they are written.
//
// Every file is written to a temporary file of a name no other writer uses, made with
// O_EXCL beside it, and renamed over the old one; no write follows a symbolic link, and a
// level or column folder that is one is refused.
#pragma once
#include "archive.h"

#include <string>
#include <sys/stat.h>
#include <vector>

// 0 when out may take the map: it does not exist, holds no map, holds one made from this
// archive file, or force is set (then clearmap is true when another map must go first).
// Otherwise 1 with the reason.
int checkfolder(const std::string &out, const std::string &name, const ArchiveIdentity &id, bool force,
                bool *clearmap, std::string *why);
// Creates out, marks it incomplete, notes the archive and removes the configurations (and
// with clearmap the tiles and tile record of the map there before). 0 on success.
int startfolder(const std::string &out, const std::string &name, const std::string &attribution,
                const ArchiveIdentity &id, bool clearmap, std::string *why);
// Once every tile and configuration is on the card (flushed), removes the mark. 0 on success.
int finishfolder(const std::string &out, std::string *why);

// Writes OUT/Z/X/Y.png unless it already holds exactly these bytes: 0 written, 1
// unchanged, -1 failure (why). *st is then the file as it lies on the card.
int writetile(const std::string &out, int z, uint32_t x, uint32_t y, const std::vector<unsigned char> &png,
              struct stat *st, std::string *why);
// The file OUT/Z/X/Y.png as it lies on the card; false when it is no regular file.
bool stattile(const std::string &out, int z, uint32_t x, uint32_t y, struct stat *st);
// Removes OUT/Z/X/Y.png when it is a regular file, never through a link, and then its
// column and level folders when they are left empty. True when a file was removed.
bool removetile(const std::string &out, int z, uint32_t x, uint32_t y);
// Replaces dir/name with the bytes through a temporary file; the file and the folder are
// on the card when it returns. 0, or -1 (errno).
int replacefile(const std::string &dir, const std::string &name, const std::string &bytes);

// Reads one of the folder's own small files (the note of its archive, the tile record)
// into bytes: only a regular file of at most limit bytes, never through a link, and
// opened without waiting (a FIFO put there never holds the run up). 0 when read; 1 when
// it is missing, or when it is anything else, which is then named in one line.
int readownfile(const std::string &path, uint64_t limit, std::string *bytes);

// A value as one line of karvo-maptiles.txt: backslash, line ends, NUL and the other
// control characters escaped. unescapevalue undoes it.
std::string escapevalue(const std::string &value);
std::string unescapevalue(const std::string &line);
