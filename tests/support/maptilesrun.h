// Runs karvo-maptiles for the importer's tests.
#pragma once
#include "process.h"

#include <string>
#include <vector>

// Runs karvo-maptiles with args; on a terminal when terminal is set, which then takes
// standard output and error both. The warning for levels where GPS-Pos cannot centre
// (every level of a whole-world pyramid) is left out of the error output: its own test
// reads it.
Result maptiles(std::vector<std::string> args, bool terminal = false);
