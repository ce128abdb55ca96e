// The process runner of the tests, on the lockstep driver's child start.
#include "process.h"

#include "files.h"
#include "harness.h"
#include "scratch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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
    Result r{126, "", ""};
    if (pid > 0)
        r.status = waitchild(pid, 1e9, &r.maxrsskb);
    r.out = slurp(setup.out);
    r.err = slurp(setup.err);
    return r;
}

// Appends what the terminal holds now to text; false once it has nothing more to give.
static bool readterminal(int master, std::string *text)
{
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n > 0)
        text->append(buf, (size_t)n);
    return n > 0;
}

Result runonterminal(std::vector<std::string> args)
{
    Result r{126, "", ""};
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    const char *name = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    // Held open here too, so that the terminal keeps what the program wrote until it is read.
    int slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    ChildSetup setup;
    if (slave >= 0) {
        setup.out = setup.err = name;
        pid_t pid = startprogram(args, setup);
        // Read while it runs: a full terminal would stop it.
        while (pid > 0 && (r.status = checkchild(pid, &r.maxrsskb)) < 0) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0)
                readterminal(master, &r.err);
        }
        while (readterminal(master, &r.err)) {
        }
        close(slave);
    }
    if (master >= 0)
        close(master);
    return r;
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

std::string readonlyforviewer(const std::string &path, std::vector<std::string> *prefix)
{
    if (chmod(path.c_str(), 0444) != 0)
        return "cannot make " + path + " read-only: " + strerror(errno);
    prefix->clear();
    if (geteuid() != 0)
        return "";
    if (!succeeds({"unshare", "-r", "true"}))
        return "no user namespace to take root's rights on the FIFO away (unshare -r)";
    // Root of a user namespace that maps no other user (the ARM suite's emulation) cannot
    // give the FIFO away.
    if (chown(path.c_str(), 54321, 54321) != 0)
        return std::string("cannot give the FIFO to another user here (chown: ") + strerror(errno) + ")";
    *prefix = {"unshare", "-r"};
    return "";
}
