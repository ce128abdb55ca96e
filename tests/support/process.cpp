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

bool succeeds(const std::vector<std::string> &args)
{
    ChildSetup setup;
    setup.out = setup.err = "/dev/null";
    pid_t pid = startchild(args, setup);
    return pid > 0 && waitchild(pid, 1e9) == 0;
}

std::vector<std::string> bindprefix(const std::vector<std::pair<std::string, std::string>> &binds)
{
    std::string mounts;
    for (const auto &[standin, path] : binds)
        mounts += "mount --bind " + standin + " " + path + " && ";
    return {"unshare", "-m", "sh", "-c", mounts + "exec \"$0\" \"$@\""};
}
