// A feeder of the card (karvo-gpsfeed, karvo-touchfeed) run as the card runs it until it is
// told to end, and what the tests count in its output.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

struct FeederProgram {
    std::string errfile; // its standard error
    pid_t pid = -1;
    // Starts PROGRAM SOURCE FIFO [OPTIONS...] (args without the program) with its standard
    // error in dir/feeder.err, and waits up to 5 s for the FIFO: a reader before that finds
    // nothing to open.
    FeederProgram(const std::string &program, const std::string &dir, std::vector<std::string> args);
    ~FeederProgram() { stop(); }
    FeederProgram(const FeederProgram &) = delete;
    FeederProgram &operator=(const FeederProgram &) = delete;
    // SIGTERM, and its exit status (-1 when it was stopped before).
    int stop();
    std::string err() const;
};

// How often what stands in text.
size_t count(const std::string &text, const std::string &what);
