// Reading a stretch of an archive file at a known offset.
#pragma once
#include <cstddef>
#include <cstdint>

// Exactly n bytes at offset; 0 on success, 1 on a read error or the end of the file.
int readexactly(int fd, uint64_t offset, void *buf, size_t n);
