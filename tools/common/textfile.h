// Text files the tools write whole: configurations, position files, NMEA tracks.
#pragma once
#include <string>

// Writes text as the whole file at path, every write and the close checked. Returns 0, or
// 1 with why set to "cannot write PATH: reason".
int writetextfile(const std::string &path, const std::string &text, std::string *why);
