// Programs under test run as a user runs them: arguments, environment, their output.
#pragma once
#include "lockstep.h" // ChildSetup

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct Result {
    int status; // the exit status, 128 + N for a signal N
    std::string out, err;
    long maxrsskb = 0; // the program's peak resident memory, in kB
};

// A bare name is a program built next to the tests ("karvo-fb2png"); a path is run as it is.
std::string programpath(const std::string &name);

// Runs the program to its end with extra environment entries ("NAME=value").
Result run(std::vector<std::string> args, const std::vector<std::string> &env = {});
// Runs it to its end with standard output and error on one pseudo-terminal, as at a user's
// terminal: all it wrote is in err (line ends as the terminal gives them, "\r\n").
Result runonterminal(std::vector<std::string> args);
// Starts it without waiting, standard output and error as setup says; -1 when it cannot
// be forked. checkchild and waitchild (lockstep.h) give its status.
pid_t startprogram(std::vector<std::string> args, const ChildSetup &setup = {});

// True when args (args[0] a path, or a name looked up on PATH) end with status 0, their
// output dropped: the probe of what this machine allows ("unshare", "-r", "true").
bool succeeds(const std::vector<std::string> &args);
// The prefix that runs a command in a private mount namespace with each stand-in bound
// over a real path ({stand-in, path} pairs), as Viewer takes it; whether the namespace is
// allowed here, the test probes with succeeds(prefix + a command of the stand-ins).
std::vector<std::string> bindprefix(const std::vector<std::pair<std::string, std::string>> &binds);
// Makes path (a FIFO, say) one that the viewer, asking for reading and writing, can open
// for reading only: readable by all, and owned by a user the viewer cannot act for. As
// root that takes a user namespace in which the owner does not exist: the prefix to start
// the viewer behind. Empty, or why it cannot be done here.
std::string readonlyforviewer(const std::string &path, std::vector<std::string> *prefix);
