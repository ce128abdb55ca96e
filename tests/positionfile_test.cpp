// Saving the position: the old "./geopos.txt" survives every save that fails, at whichever
// step it fails. Each failing save runs in a child process of its own, since the ways to
// make it fail (a file-size limit, a private mount) must not reach the other tests.
#include "geo/gpspos.h"
#include "files.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char OLD[] = "48.117300 11.516667";
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// What one save left behind, seen from inside the process that made it.
struct Outcome {
    std::string skipped; // why the failure could not be set up here; empty when it ran
    int result = -1;
    std::string err, contents;
    bool templeft = false;
};

Outcome skipped(const std::string &why)
{
    Outcome o;
    o.skipped = why;
    return o;
}

void writeall(int fd, const std::string &s)
{
    size_t at = 0;
    while (at < s.size()) {
        ssize_t n = write(fd, s.data() + at, s.size() - at);
        if (n <= 0)
            return;
        at += (size_t)n;
    }
}

// Runs prepare (which returns why it cannot set the failure up, or "") and then one save
// in a child process in dir; the child reports its result, its standard error, the file
// and whether the temporary file is left.
Outcome saveinchild(const std::string &dir, const std::function<std::string()> &prepare, double lat,
                    double lon)
{
    int report[2];
    if (pipe(report) != 0)
        return skipped("no pipe");
    // A fork of the test itself, not a program: the save is this process's own code.
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        std::string why = chdir(dir.c_str()) == 0 ? prepare() : "cannot enter " + dir;
        std::string fields[5] = {why, "", "", "", ""};
        if (why.empty()) {
            // A pipe, not a file: a file-size limit must not cut the messages too.
            int errpipe[2];
            if (pipe(errpipe) != 0)
                _exit(1);
            int saved = dup(2);
            dup2(errpipe[1], 2);
            close(errpipe[1]);
            int result = write_geopos_to_file(lat, lon);
            fflush(stderr);
            dup2(saved, 2);
            fields[1] = std::to_string(result);
            fields[2] = readall(errpipe[0]);
            fields[3] = slurp("geopos.txt");
            fields[4] = access("geopos.txt.tmp", F_OK) == 0 ? "1" : "0";
        }
        for (const std::string &f : fields)
            writeall(report[1], f + std::string(1, '\0'));
        _exit(0);
    }
    close(report[1]);
    std::string text = readall(report[0]);
    close(report[0]);
    waitchild(pid, 1e9);
    std::string fields[5];
    size_t at = 0;
    for (std::string &f : fields) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos)
            return skipped("the child reported nothing");
        f = text.substr(at, end - at);
        at = end + 1;
    }
    Outcome o;
    o.skipped = fields[0];
    o.result = atoi(fields[1].c_str());
    o.err = fields[2];
    o.contents = fields[3];
    o.templeft = fields[4] == "1";
    return o;
}

// A private mount namespace for the child, so that its mounts vanish with it.
std::string privatemounts()
{
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("no private mount namespace here: ") + strerror(errno);
    return "";
}

class PositionFile : public testing::Test {
protected:
    TempDir scratch{"posfile"};
    std::string dir = scratch.path;

    void SetUp() override { writeold(); }
    // A case may leave the folder read-only; it is removed with everything in it.
    void TearDown() override { chmod(dir.c_str(), 0700); }
    void writeold()
    {
        FILE *f = fopen((dir + "/geopos.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(OLD, f);
        fclose(f);
    }
    void expectoldkept(const Outcome &o, const std::string &err)
    {
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.err, err);
        EXPECT_EQ(o.contents, OLD);
        EXPECT_FALSE(o.templeft);
    }
};

TEST_F(PositionFile, ASaveUnderAFileSizeLimitKeepsTheOldPosition)
{
    // The limit lets the first bytes through, so the text is cut in the middle of a write.
    Outcome o = saveinchild(
        dir,
        [] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit = {8, 8};
            return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? "" : "setrlimit refused";
        },
        52.5, 13.25);
    ASSERT_EQ(o.skipped, "");
    expectoldkept(o, "error writing to file ./geopos.txt\n");
}

TEST_F(PositionFile, ASaveOnAFullCardKeepsTheOldPosition)
{
    // A card of one page: the old file is there, the rest is filled, so the new text fits
    // nowhere. Made in the child's own mount namespace, where the old file is written too.
    Outcome o = saveinchild(
        dir,
        [this]() -> std::string {
            std::string why = privatemounts();
            if (!why.empty())
                return why;
            if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4k") != 0 || chdir(dir.c_str()) != 0)
                return std::string("no small tmpfs here: ") + strerror(errno);
            FILE *f = fopen("geopos.txt", "w");
            if (!f || fputs(OLD, f) < 0 || fclose(f) != 0)
                return "cannot write the old position on the small card";
            int fill = open("filler", O_WRONLY | O_CREAT, 0600);
            char block[512] = {};
            while (write(fill, block, sizeof block) > 0) {
            }
            close(fill);
            return "";
        },
        52.5, 13.25);
    if (!o.skipped.empty())
        GTEST_SKIP() << o.skipped;
    expectoldkept(o, "error writing to file ./geopos.txt\n");
}

TEST_F(PositionFile, ASaveInAReadOnlyFolderKeepsTheOldPosition)
{
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    // Permissions do not bite for root: then the folder is mounted read-only instead, in
    // the child's own mount namespace.
    int probe = open((dir + "/probe").c_str(), O_WRONLY | O_CREAT, 0600);
    bool permissionsbite = probe < 0;
    if (probe >= 0) {
        close(probe);
        unlink((dir + "/probe").c_str());
    }
    Outcome o = saveinchild(
        dir,
        [this, permissionsbite]() -> std::string {
            if (permissionsbite)
                return "";
            std::string why = privatemounts();
            if (!why.empty())
                return why;
            if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0 ||
                chdir(dir.c_str()) != 0)
                return std::string("permissions do not bite and no read-only bind mount here: ") +
                       strerror(errno);
            return "";
        },
        52.5, 13.25);
    if (!o.skipped.empty())
        GTEST_SKIP() << o.skipped;
    expectoldkept(o, "error opening ./geopos.txt for writing\n");
}

TEST_F(PositionFile, AFolderInThePlaceOfTheFileIsReported)
{
    ASSERT_EQ(unlink((dir + "/geopos.txt").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/geopos.txt").c_str(), 0700), 0);
    Outcome o = saveinchild(dir, [] { return ""; }, 52.5, 13.25);
    ASSERT_EQ(o.skipped, "");
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.err, "error opening ./geopos.txt for writing\n");
    EXPECT_FALSE(o.templeft);
}

TEST_F(PositionFile, APositionThatIsNotANumberIsNotSaved)
{
    struct Case {
        double lat, lon;
        const char *err;
    } cases[] = {
        {NaN, NaN, "position nan nan is not finite; ./geopos.txt left as it was\n"},
        {-NaN, -NaN, "position -nan -nan is not finite; ./geopos.txt left as it was\n"},
        {48.5, INF, "position 48.500000 inf is not finite; ./geopos.txt left as it was\n"},
        {-INF, 9.25, "position -inf 9.250000 is not finite; ./geopos.txt left as it was\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.err);
        expectoldkept(saveinchild(dir, [] { return ""; }, k.lat, k.lon), k.err);
    }
}

TEST_F(PositionFile, ASaveReplacesTheFileAndAStaleTemporaryOne)
{
    // A temporary file left by a power cut, and a link where the file was: both give way
    // to a plain file with the new text, made as "w" makes it.
    FILE *stale = fopen((dir + "/geopos.txt.tmp").c_str(), "w");
    ASSERT_NE(stale, nullptr);
    fputs("12.000000 34.000000 and more text than the new one has", stale);
    fclose(stale);
    ASSERT_EQ(unlink((dir + "/geopos.txt").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere.txt", (dir + "/geopos.txt").c_str()), 0);
    Outcome o = saveinchild(dir, [] { umask(022); return ""; }, 52.5, 13.25);
    ASSERT_EQ(o.skipped, "");
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.contents, "52.500000 13.250000");
    EXPECT_FALSE(o.templeft);
    struct stat st;
    ASSERT_EQ(lstat((dir + "/geopos.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

} // namespace
