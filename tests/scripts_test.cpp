// The scripts of scripts/ as a user runs them: their usage in a fresh clone.
#include "files.h"
#include "process.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string sourcepath(const std::string &name)
{
    return std::string(KARVO_SOURCE_DIR) + "/" + name;
}

// A stand-in for a command, first on PATH in bin: it notes "NAME ARGUMENTS" in calls, then
// does what body says.
void standin(const std::string &bin, const std::string &name, const std::string &calls,
             const std::string &body = "")
{
    ASSERT_TRUE(writetext(bin + "/" + name, "#!/bin/sh\necho \"" + name + " $*\" >>" + calls + "\n" + body, 0755));
}

std::vector<std::string> shellscripts(const std::string &dir)
{
    std::vector<std::string> scripts;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".sh") == 0)
            scripts.push_back(name);
    }
    if (d)
        closedir(d);
    std::sort(scripts.begin(), scripts.end());
    return scripts;
}

std::string listing(const std::string &dir)
{
    return run({"/usr/bin/find", dir}).out;
}

} // namespace

TEST(Usage, TheScriptsAnswerHelpWithoutBuilding)
{
    for (const char *script : {"test.sh", "demo.sh"}) {
        TempDir dir;
        std::string build = dir / "build";
        Result r = run({"/usr/bin/env", "KARVO_BUILD_DIR=" + build, "bash", sourcepath("scripts/") + script, "--help"});
        EXPECT_EQ(r.status, 0) << script << ": " << r.err;
        EXPECT_EQ(r.out.rfind(std::string("usage: scripts/") + script, 0), 0u) << r.out;
        EXPECT_FALSE(exists(build)) << script << " began a build";
    }
    Result r = run({"/usr/bin/env", "bash", sourcepath("scripts/demo.sh"), "extra"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("usage: scripts/demo.sh", 0), 0u) << r.err;
}

// Every script of scripts/, in a fresh clone of the repository (no build folder, nothing a
// run left), answers --help and -h with its usage and does nothing else: none of the
// commands that install, configure, build or start a VM runs (each is a stand-in first on
// PATH that notes its call), and nothing appears in the clone, the home folder or the
// temporary folder. The clone has the scripts as the checkout has them, edits not yet
// committed included, so that the scripts under test are the ones beside this build.
TEST(Usage, EveryScriptAnswersHelpInAFreshCloneAndDoesNothingElse)
{
    if (!exists(sourcepath(".git")))
        GTEST_SKIP() << KARVO_SOURCE_DIR << " is no git checkout, so there is no repository to clone";
    if (!exists("/usr/bin/git"))
        GTEST_SKIP() << "no /usr/bin/git to clone the repository with";
    TempDir dir("scripthelp");
    std::string tree = dir / "karvo", bin = dir / "bin", calls = dir / "calls", home = dir / "home",
                tmp = dir / "tmp";
    // The checkout may belong to another user (a CI checkout run as root): git refuses to
    // read such a repository unless told it is safe.
    Result cloned = run({"/usr/bin/git", "-c", "safe.directory=*", "clone", "--quiet", "--no-hardlinks",
                         KARVO_SOURCE_DIR, tree});
    ASSERT_EQ(cloned.status, 0) << cloned.err;
    ASSERT_EQ(run({"/bin/cp", "-R", sourcepath("scripts") + "/.", tree + "/scripts"}).status, 0);
    for (const std::string &d : {bin, home, tmp})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    for (const char *command : {"apt-get", "apt", "dpkg", "dpkg-query", "cmake", "ctest", "make", "gcc", "g++",
                                "clang++", "sudo", "su", "mount", "unshare", "qemu-arm", "qemu-system-arm",
                                "qemu-system-x86_64", "valgrind", "git", "tar", "wget", "curl", "mkdir", "id"})
        standin(bin, command, calls);
    std::vector<std::string> scripts = shellscripts(tree + "/scripts");
    EXPECT_EQ(scripts, shellscripts(sourcepath("scripts"))) << "the clone's scripts are not the checkout's";
    std::string before = listing(tree);
    for (const std::string &script : scripts)
        for (const char *option : {"--help", "-h"}) {
            SCOPED_TRACE(script + " " + option);
            Result r = run({"/usr/bin/env", "-u", "KARVO_BUILD_DIR", "PATH=" + bin + ":/usr/bin:/bin", "HOME=" + home,
                            "TMPDIR=" + tmp, "/bin/bash", tree + "/scripts/" + script, option});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind("usage: scripts/" + script, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(slurp(calls), "");
            EXPECT_EQ(listing(tree), before);
            EXPECT_EQ(listing(home) + listing(tmp), home + "\n" + tmp + "\n");
        }
}
