// Text files the tools write whole: configurations, position files, NMEA tracks.
#pragma once
#include <cstddef>
#include <string>

// The whole file at path, or "" when it cannot be read.
std::string readtextfile(const std::string &path);

// Writes text as the whole file at path, every write and the close checked. Returns 0, or
// 1 with why set to "cannot write PATH: reason".
int writetextfile(const std::string &path, const std::string &text, std::string *why);

// The same, but the old file stays whole until the new one is complete: the text goes to
// a temporary file beside it (a name no other writer uses, made with O_EXCL, never
// through a symbolic link), is flushed to the card and renamed over the old file, and the
// folder is flushed too. A link at path is replaced, not followed.
int replacetextfile(const std::string &path, const std::string &text, std::string *why);

// Writes all n bytes, retrying short writes. 0, or 1 (errno; ENOSPC when nothing more fits).
int writefully(int fd, const void *bytes, size_t n);
// Reads into bytes up to its size, retrying short reads, and cuts it to what came (less
// at the end of the file or on an error).
void readfully(int fd, std::string *bytes);
// Creates the temporary file for name (relative to the folder dirfd, or AT_FDCWD):
// name + ".PID-N.tmp", with O_EXCL and O_NOFOLLOW, so that no other writer and no link
// placed there can take it. The file's descriptor, or -1 (errno).
int createtempfile(int dirfd, const std::string &name, std::string *temp);
