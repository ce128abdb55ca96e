/*
 * Runs a feeder as a child process and counts text in its output. The constructor starts it and
 * waits for its FIFO; stop() ends it and resets pid, so the destructor's own stop() does nothing
 * after an explicit one.
 */
#include "feederprogram.h"

#include "files.h"
#include "process.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

FeederProgram::FeederProgram(const std::string &program, const std::string &dir, std::vector<std::string> args)
    : errfile(dir + "/feeder.err")
{
    // Taken before the program name goes in front, while args[1] is still the FIFO.
    std::string fifo = args.size() > 1 ? args[1] : "";
    args.insert(args.begin(), program);
    ChildSetup setup;
    setup.err = errfile;
    pid = startprogram(args, setup);
    EXPECT_GT(pid, 0);
    for (int i = 0; i < 500 && !exists(fifo); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int FeederProgram::stop()
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    int status = waitchild(pid, 10);
    pid = -1;
    return status;
}

std::string FeederProgram::err() const { return slurp(errfile); }

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" stands twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}
