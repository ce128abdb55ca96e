// Reading back what a program under test wrote.
#pragma once
#include "lockstep.h" // removetree

#include <gd.h>

#include <string>
#include <vector>

// Writes text as the whole file with the given mode; false when it cannot be written.
bool writetext(const std::string &path, const std::string &text, unsigned mode = 0644);
bool exists(const std::string &path);
// The whole file, empty when it cannot be read.
std::string slurp(const std::string &path);
// Everything a descriptor (a pipe's reading end) gives until its end; it stays open.
std::string readall(int fd);
// Replaces the file's content with text; false when it cannot be written whole.
bool spill(const std::string &path, const std::string &text);
// The lines of text without their line ends; a last line without one counts.
std::vector<std::string> splitlines(const std::string &text);
// A PNG file decoded by the library, nullptr when it cannot be opened or decoded.
gdImagePtr readpng(const std::string &path);
