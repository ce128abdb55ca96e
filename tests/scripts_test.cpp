// The scripts of scripts/ as a user runs them: their usage in a fresh clone, the project's
// options set on every run, a misspelt option refused, the job count, the skip reasons.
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

// test.sh as a user runs it one run after the other in one build folder: the real cmake
// configures, the build and the suite are stand-ins that note how they were called.
struct ScriptRun {
    TempDir dir{"scriptrun"};
    std::string bin = dir / "bin", calls = dir / "calls", build = dir / "build";

    ScriptRun()
    {
        mkdir(bin.c_str(), 0755);
        standin(bin, "cmake", calls, "[ \"$1\" = --build ] && exit 0\nexec " KARVO_CMAKE " \"$@\"\n");
        // The suite's stand-in counts no test and writes the report of none.
        standin(bin, "ctest", calls,
                "case \" $* \" in *\" -N \"*) echo 'Total Tests: 0' ;; esac\n"
                "while [ $# -gt 0 ]; do [ \"$1\" = --output-junit ] && echo '<testsuite/>' >\"$2\"; shift; done\n"
                "exit 0\n");
        standin(bin, "dpkg-query", calls, "printf 'install ok installed'\n");
    }

    // test.sh with the options (the tests and benchmarks left out, for a short configure)
    // and the environment entries; calls holds what this run called.
    Result testsh(std::vector<std::string> options, const std::vector<std::string> &env = {})
    {
        spill(calls, "");
        std::vector<std::string> args = {"/usr/bin/env", "-u", "KARVO_JOBS", "-u", "CMAKE_BUILD_PARALLEL_LEVEL",
                                         "-u", "CTEST_PARALLEL_LEVEL", "PATH=" + bin + ":/usr/bin:/bin",
                                         "KARVO_BUILD_DIR=" + build};
        args.insert(args.end(), env.begin(), env.end());
        args.insert(args.end(), {"/bin/bash", sourcepath("scripts/test.sh"), "-DKARVO_TESTS=OFF", "-DKARVO_BENCH=OFF"});
        args.insert(args.end(), options.begin(), options.end());
        return run(args);
    }

    std::string cached(const std::string &name)
    {
        for (const std::string &line : splitlines(slurp(build + "/CMakeCache.txt")))
            if (line.rfind(name + ":", 0) == 0)
                return line.substr(line.find('=') + 1);
        return "(not in the cache)";
    }
};

// An option given once goes back to its default on the next run that does not give it,
// and each run says the options as the configuration took them. A misspelt option is
// refused by its name before anything is built, and is gone from the cache, so that the
// next run goes through.
TEST(Scripts, EveryRunSetsTheOptionsAfreshAndRefusesAnUnknownOne)
{
    ScriptRun s;
    const struct {
        std::vector<std::string> options;
        int status;
        const char *said;     // in what the run printed
        const char *sanitize; // KARVO_SANITIZE in the cache afterwards
    } runs[] = {
        {{"-DKARVO_SANITIZE=ON"}, 0, "(KARVO_SANITIZE): ON", "ON"},
        {{}, 0, "(KARVO_SANITIZE): OFF", "OFF"},
        {{"-DKARVO_SANITIZ=ON"}, 2, "karvo: unknown option KARVO_SANITIZ; the options are KARVO_WERROR,", "OFF"},
        {{}, 0, "warnings as errors (KARVO_WERROR): ON", "OFF"},
    };
    for (const auto &run : runs) {
        std::string what = run.options.empty() ? "no option" : run.options[0];
        Result r = s.testsh(run.options);
        EXPECT_EQ(r.status, run.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(run.said), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(s.cached("KARVO_SANITIZE"), run.sanitize) << what;
        EXPECT_EQ(s.cached("KARVO_SANITIZ"), "(not in the cache)") << what;
        bool built = slurp(s.calls).find("cmake --build") != std::string::npos;
        EXPECT_EQ(built, run.status == 0) << what << ": " << slurp(s.calls);
    }
}

// KARVO_JOBS sets the jobs of the build and of the suite; without it the standard
// variables of each, without those one job per processor. A count that is no whole number
// from 1 ends the run before the build.
TEST(Scripts, TheJobCountComesFromTheEnvironment)
{
    ScriptRun s;
    std::string processors = run({"/usr/bin/nproc"}).out;
    processors = processors.substr(0, processors.find('\n'));
    const struct {
        std::vector<std::string> env;
        std::string build, suite; // the -j of each; empty: refused
        const char *said;
    } cases[] = {
        {{"KARVO_JOBS=3"}, "3", "3", "building with 3 jobs"},
        {{"CMAKE_BUILD_PARALLEL_LEVEL=4", "CTEST_PARALLEL_LEVEL=5"}, "4", "5", "building with 4 jobs"},
        {{"KARVO_JOBS=2", "CMAKE_BUILD_PARALLEL_LEVEL=4", "CTEST_PARALLEL_LEVEL=5"}, "2", "2", "building with 2 jobs"},
        {{}, processors, processors, "jobs (log:"},
        {{"KARVO_JOBS=0"}, "", "", "karvo: KARVO_JOBS=0 is no job count (a whole number from 1)"},
        {{"CMAKE_BUILD_PARALLEL_LEVEL=six"}, "", "", "karvo: CMAKE_BUILD_PARALLEL_LEVEL=six is no job count"},
    };
    for (const auto &c : cases) {
        std::string what = c.env.empty() ? "no variable" : c.env[0];
        Result r = s.testsh({}, c.env);
        std::string calls = slurp(s.calls);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << what << ": " << r.err;
        if (c.build.empty()) {
            EXPECT_EQ(r.status, 2) << what;
            EXPECT_EQ(calls.find("cmake --build"), std::string::npos) << what << ": " << calls;
            continue;
        }
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_NE(calls.find("cmake --build " + s.build + " -j" + c.build + "\n"), std::string::npos)
            << what << ": " << calls;
        EXPECT_NE(calls.find(" --output-on-failure -j" + c.suite + " "), std::string::npos) << what << ": " << calls;
    }
}

// The reasons test.sh lists for the skipped tests, read from ctest's JUnit report: what
// GTEST_SKIP() said, its lines joined, the XML entities undone, and nothing of the trace
// that the framework adds for a SCOPED_TRACE (whose message may be anything: here the
// expected output of a case, two messages without a line end between them).
TEST(Scripts, SkipReasonsAreWhatTheTestSaidAndNothingElse)
{
    // Each case: the lines of a test's output after "[ RUN      ]", and the line listed.
    const struct {
        const char *name, *status, *output, *listed;
    } cases[] = {
        {"Quelt.Trace", "notrun",
         "/src/t.cpp:2: Skipped\nno namespace here; the start\nwith &amp; without &lt;x&gt;\n"
         "Google Test trace:\n/src/t.cpp:2: Error while executing: killall queltError while executing: watchdog.sh\n",
         "  Quelt.Trace: no namespace here; the start; with & without <x>"},
        {"Plain.Reason", "notrun", "/src/t.cpp:3: Skipped\nno /dev/fb here\n\n", "  Plain.Reason: no /dev/fb here"},
        {"No.Reason", "notrun", "/src/t.cpp:4: Skipped\n\n", "  No.Reason: no reason given"},
        {"Passed.Test", "run", "[       OK ] Passed.Test (0 ms)\n", nullptr},
    };
    std::string report = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"(empty)\"\n\t>\n", listed;
    for (const auto &c : cases) {
        report += std::string("\t<testcase name=\"") + c.name + "\" classname=\"" + c.name +
                  "\" time=\"0.02\" status=\"" + c.status + "\">\n";
        if (std::string(c.status) == "notrun")
            report += "\t\t<skipped message=\"SKIP_REGULAR_EXPRESSION_MATCHED\"/>\n";
        report += std::string("\t\t<system-out>Running main() from gtest_main.cc\n[ RUN      ] ") + c.name + "\n" +
                  c.output + "[  SKIPPED ] " + c.name + " (0 ms)\n[  PASSED  ] 0 tests.\n</system-out>\n\t</testcase>\n";
        if (c.listed)
            listed += std::string(c.listed) + "\n";
    }
    report += "</testsuite>\n";
    TempDir dir;
    ASSERT_TRUE(writetext(dir / "test.xml", report));
    Result r = run({"/bin/bash", "-c", ". \"$0\" && karvo_skip_reasons \"$1\"", sourcepath("scripts/deps.sh"),
                    dir / "test.xml"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listed);
}

// A user without root and with packages missing gets one command to run once: the sudo
// line where there is sudo, else the same command to run as root. The demo asks only for
// what its programs need, the test run for the test libraries too. PATH holds only the
// commands the scripts need up to there, so that the machine's own sudo cannot count.
TEST(Scripts, AUserWithoutRootIsToldTheOneCommandToRun)
{
    const struct {
        const char *script;
        bool sudo;
        std::string said, command; // the line, and how the command starts
        bool testlibraries;
    } cases[] = {
        {"test.sh", true, "karvo: missing packages; run this once, then try again:\n",
         "  sudo sh -c 'apt-get update && apt-get install -y build-essential", true},
        {"test.sh", false, "karvo: missing packages; run this once as root (there is no sudo here), then try again:\n",
         "  apt-get update && apt-get install -y build-essential", true},
        {"demo.sh", false, "karvo: missing packages; run this once as root (there is no sudo here), then try again:\n",
         "  apt-get update && apt-get install -y build-essential", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.script) + (c.sudo ? " with sudo" : " without sudo"));
        TempDir dir("rootline");
        std::string bin = dir / "bin", calls = dir / "calls";
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        for (const char *command : {"dirname", "mkdir", "grep", "wc"})
            ASSERT_EQ(symlink((std::string("/usr/bin/") + command).c_str(), (bin + "/" + command).c_str()), 0);
        standin(bin, "id", calls, "echo 1000\n");
        standin(bin, "dpkg-query", calls); // nothing installed
        if (c.sudo)
            standin(bin, "sudo", calls);
        Result r = run({"/usr/bin/env", "-i", "PATH=" + bin, "KARVO_BUILD_DIR=" + dir / "build", "/bin/bash",
                        sourcepath("scripts/") + c.script});
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<std::string> lines = splitlines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0] + "\n", c.said);
        EXPECT_EQ(lines[1].rfind(c.command, 0), 0u) << lines[1];
        EXPECT_EQ(lines[1].back() == '\'', c.sudo) << lines[1];
        EXPECT_EQ(lines[1].find(" libgtest-dev") != std::string::npos, c.testlibraries) << lines[1];
        EXPECT_EQ(lines[1].find(" libbenchmark-dev") != std::string::npos, c.testlibraries) << lines[1];
        EXPECT_EQ(slurp(calls).find("sudo"), std::string::npos) << "sudo was run";
    }
}
