// Where the running program lies, and the files installed beside it.
#pragma once
#include <string>

// The folder of the running program (from /proc/self/exe), or "" when it cannot be told.
std::string programfolder();

// An asset the build or the installation puts beside the programs: PROGRAMFOLDER/../
// share/karvo/NAME (an installed tree, bin/ beside share/), else PROGRAMFOLDER/share/
// karvo/NAME (the build folder). The first that exists, or "" when neither does.
std::string findasset(const std::string &name);
