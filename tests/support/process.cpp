// The process runner of the tests, on the lockstep driver's child start.
#include "process.h"

#include "files.h"
#include "harness.h"
#include "scratch.h"

pid_t startprogram(std::vector<std::string> args, const ChildSetup &setup)
{
    args[0] = programpath(args[0]);
    return startchild(args, setup);
}

std::string programpath(const std::string &name)
{
    return name.find('/') == std::string::npos ? binpath(name) : name;
}

Result run(std::vector<std::string> args, const std::vector<std::string> &env)
{
    TempDir files("run");
    ChildSetup setup;
    setup.env = env;
    setup.out = files / "out";
    setup.err = files / "err";
    pid_t pid = startprogram(args, setup);
    int status = pid > 0 ? waitchild(pid, 1e9) : 126;
    return {status, slurp(setup.out), slurp(setup.err)};
}
