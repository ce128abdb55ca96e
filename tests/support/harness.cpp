// Test support: generated map directories and the real viewer run headless in lockstep.
#include "harness.h"

#include "config/configkeys.h"

#include <gd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

static const char screenshotscript[] =
    "#!/bin/sh\n"
    "# Reports every flush to the test: a copy of the frame, then its number.\n"
    "cp \"$KARVO_FBDEV\" \"frames/$1.raw\"\n"
    "echo \"$1\" > frames.fifo\n"
    "# A test that must act while the viewer is held after flush N creates ./hold-N.\n"
    "while [ -e \"hold-$1\" ]; do sleep 0.01; done\n";

static double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string binpath(const std::string &program) { return std::string(KARVO_BIN_DIR) + "/" + program; }

void writepng(const std::string &path, int width, int height, bool palette,
              const std::function<uint32_t(int, int)> &colour)
{
    gdImagePtr im = palette ? gdImageCreate(width, height) : gdImageCreateTrueColor(width, height);
    if (!im)
        throw std::runtime_error("cannot create image for " + path);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            uint32_t c = colour(x, y) & 0xFFFFFF;
            int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
            int index = palette ? gdImageColorExact(im, r, g, b) : gdTrueColor(r, g, b);
            if (palette && index < 0)
                index = gdImageColorAllocate(im, r, g, b);
            gdImageSetPixel(im, x, y, index);
        }
    fs::create_directories(fs::path(path).parent_path());
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        gdImageDestroy(im);
        throw std::runtime_error("cannot write " + path);
    }
    gdImagePng(im, f);
    fclose(f);
    gdImageDestroy(im);
}

std::vector<std::pair<std::string, std::string>> defaultconfig()
{
    // Every key of the reader's table, in its order (a working order: "xtiles" before
    // "xtilesize", the free texts last); a key the table gains without a value here throws.
    static const std::map<std::string, std::string> values = {
        {"xtiles", "4"},         {"ytiles", "3"},          {"xtilesize", "256"},
        {"ytilesize", "256"},    {"scrollstep", "20"},     {"screenwidth", "480"},
        {"screenheight", "272"}, {"xvpsize", "0"},         {"yvpsize", "0"},
        {"cachemaxtiles", "9"},  {"debug", "0"},           {"toplefttile_x", "100"},
        {"toplefttile_y", "200"}, {"zoomlevel", "10"},     {"xvpstart", "0"},
        {"yvpstart", "0"},       {"showsz", "1"},          {"screenrecord", "1"},
        {"killquelt", "0"},      {"cali_lat1", "50.0"},    {"cali_long1", "10.0"},
        {"cali_lat2", "49.0"},   {"cali_long2", "11.0"},   {"cali_x1", "0"},
        {"cali_y1", "0"},        {"cali_x2", "1000"},      {"cali_y2", "1000"},
        {"mapname", "testmap"},  {"gpsfifo", "gps.fifo"},
    };
    std::vector<std::pair<std::string, std::string>> lines;
    for (const ConfigKey &k : configkeys)
        lines.push_back({k.name, values.at(k.name)});
    return lines;
}

uint32_t tilecolour(int c, int r)
{
    return ((uint32_t)(40 + 50 * (c % 5)) << 16) | ((uint32_t)(30 + 40 * (r % 6)) << 8) |
           (uint32_t)(200 - 30 * ((c + r) % 6));
}

std::vector<std::pair<int, int>> viewports(const std::string &err)
{
    std::vector<std::pair<int, int>> found;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        // An eviction line ends in a blank, which then starts the next line.
        size_t at = line.find("xvp/yvp: ");
        int x, y;
        if (at != std::string::npos && sscanf(line.c_str() + at, "xvp/yvp: %d/%d", &x, &y) == 2)
            found.push_back({x, y});
    }
    return found;
}

MapDir::MapDir(const std::string &tag)
{
    // Lower case only: paths inside the configuration arrive lower-cased.
    static int counter;
    std::string name;
    for (char ch : tag)
        name += (ch >= 'A' && ch <= 'Z') ? (char)(ch - 'A' + 'a') : ch;
    std::ostringstream where;
    where << "/tmp/karvo-" << name << "-" << getpid() << "-" << counter++ << "-" << (long long)(now() * 1000);
    dir = where.str();
    fs::remove_all(dir);
    fs::create_directories(dir + "/frames");
    if (mkfifo(path("ts.fifo").c_str(), 0600) != 0 || mkfifo(path("frames.fifo").c_str(), 0600) != 0)
        throw std::runtime_error("cannot make FIFOs in " + dir);
    writefile("screenshot.sh", screenshotscript, true);
}

MapDir::~MapDir()
{
    std::error_code ec;
    fs::remove_all(dir, ec);
}

std::string MapDir::path(const std::string &name) const { return dir + "/" + name; }

void MapDir::writefile(const std::string &name, const std::string &contents, bool executable) const
{
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << contents;
    if (executable)
        chmod(path(name).c_str(), 0755);
}

std::string MapDir::readfile(const std::string &name) const
{
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool MapDir::exists(const std::string &name) const { return fs::exists(path(name)); }

void MapDir::writeconfig(const std::map<std::string, std::string> &values, const std::string &name) const
{
    std::map<std::string, std::string> rest = values;
    std::string text;
    for (auto &[key, value] : defaultconfig()) {
        auto it = rest.find(key);
        text += key + "=" + (it == rest.end() ? value : it->second) + "\n";
        if (it != rest.end())
            rest.erase(it);
    }
    for (auto &[key, value] : rest)
        text += key + "=" + value + "\n";
    writefile(name, text);
}

void MapDir::writetile(int zoom, int x, int y, int width, int height, bool palette,
                       const std::function<uint32_t(int, int)> &colour) const
{
    writepng(path(std::to_string(zoom) + "/" + std::to_string(x) + "/" + std::to_string(y) + ".png"),
             width, height, palette, colour);
}

void MapDir::writegrid(int zoom, int x0, int y0, int columns, int rows, int size) const
{
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < columns; c++) {
            uint32_t colour = tilecolour(c, r);
            writetile(zoom, x0 + c, y0 + r, size, size, c % 2 == 0,
                      [colour](int, int) { return colour; });
        }
}

Viewer::Viewer(const MapDir &m, std::vector<std::string> args, const std::string &mode,
               std::vector<std::string> env, std::vector<std::string> prefix,
               const std::string &program)
    : map(m)
{
    if (sscanf(mode.c_str(), "%dx%d", &width, &height) != 2)
        throw std::runtime_error("bad mode " + mode);
    // Both FIFOs are held open read-write by the test, so neither side ever sees an end.
    framesfd = open(map.path("frames.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    tsfd = open(map.path("ts.fifo").c_str(), O_RDWR | O_CLOEXEC);
    if (framesfd < 0 || tsfd < 0)
        throw std::runtime_error("cannot open the FIFOs of " + map.dir);
    std::vector<std::string> argv = prefix;
    argv.push_back(binpath(program));
    argv.insert(argv.end(), args.begin(), args.end());
    env.insert(env.begin(), {"KARVO_PLATFORM=headless", "KARVO_FBDEV=" + map.path("fb.raw"),
                             "KARVO_TSDEV=" + map.path("ts.fifo"), "KARVO_FB_MODE=" + mode});
    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        if (chdir(map.dir.c_str()) != 0)
            _exit(126);
        int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        for (auto &e : env)
            putenv(strdup(e.c_str()));
        std::vector<char *> cargv;
        for (auto &a : argv)
            cargv.push_back(strdup(a.c_str()));
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    setpgid(pid, pid);
}

Viewer::~Viewer()
{
    if (running()) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Scripts the viewer started may still wait on the frames FIFO.
    kill(-pid, SIGKILL);
    close(framesfd);
    close(tsfd);
}

bool Viewer::running()
{
    if (status >= 0 || pid <= 0)
        return false;
    int st;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    return true;
}

int Viewer::waitframe(double seconds)
{
    double end = now() + seconds;
    for (;;) {
        size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            int n = atoi(pending.substr(0, nl).c_str());
            pending.erase(0, nl + 1);
            last = n;
            return n;
        }
        double left = end - now();
        if (left <= 0)
            return -1;
        pollfd p = {framesfd, POLLIN, 0};
        int ready = poll(&p, 1, left > 0.05 ? 50 : (int)(left * 1000) + 1);
        if (ready > 0) {
            char buf[256];
            ssize_t n = read(framesfd, buf, sizeof buf);
            if (n > 0)
                pending.append(buf, (size_t)n);
            continue;
        }
        if (!running())
            return -1;
    }
}

bool Viewer::waitfor(int n, double seconds)
{
    double end = now() + seconds;
    while (last < n) {
        double left = end - now();
        if (left <= 0 || waitframe(left) < 0)
            return false;
    }
    return true;
}

void Viewer::touch(int x, int y, int pen)
{
    int16_t record[4] = {(int16_t)pen, (int16_t)x, (int16_t)y, 0};
    touchbytes(record, sizeof record);
}

void Viewer::touchbytes(const void *bytes, size_t n)
{
    if (write(tsfd, bytes, n) != (ssize_t)n)
        throw std::runtime_error("cannot write the touch FIFO");
}

int Viewer::passinfoscreen()
{
    if (!waitfor(3))
        return -1;
    return touchaway();
}

int Viewer::passrestart()
{
    int n;
    while ((n = waitframe()) != 3)
        if (n < 0)
            return -1;
    return touchaway();
}

// The information screen drains pending touches after its flush, at a moment the test
// cannot see, so it is touched again and again until the first map pass shows. That pass
// is held while the touches it did not drain are taken back out of the FIFO, so none of
// them reaches the map view.
int Viewer::touchaway()
{
    int next = last + 1;
    hold(next);
    int n = -1;
    for (int tries = 0; tries < 60 && n != next; tries++) {
        touch(width / 2, height / 2, 1);
        n = waitframe(0.5);
        if (n < 0 && !running())
            break;
    }
    pollfd p = {tsfd, POLLIN, 0};
    char junk[512];
    while (poll(&p, 1, 0) > 0 && read(tsfd, junk, sizeof junk) > 0) {
    }
    release(next);
    return n == next ? n : -1;
}

void Viewer::hold(int n) const { map.writefile("hold-" + std::to_string(n), ""); }

void Viewer::release(int n) const { unlink(map.path("hold-" + std::to_string(n)).c_str()); }

int Viewer::tap(int x, int y)
{
    touch(x, y, 1);
    return waitframe();
}

std::vector<uint16_t> Viewer::frame(int n) const
{
    std::string bytes = map.readfile("frames/" + std::to_string(n) + ".raw");
    std::vector<uint16_t> pixels(bytes.size() / 2);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = (uint16_t)((unsigned char)bytes[2 * i] | ((unsigned char)bytes[2 * i + 1] << 8));
    return pixels;
}

uint16_t Viewer::pixel(int n, int x, int y) const
{
    std::vector<uint16_t> f = frame(n);
    size_t at = (size_t)y * width + x;
    if (at >= f.size())
        throw std::runtime_error("pixel outside frame " + std::to_string(n));
    return f[at];
}

int Viewer::waitexit(double seconds)
{
    double end = now() + seconds;
    while (running()) {
        if (now() > end)
            return -1;
        usleep(10000);
    }
    return status;
}

std::string Viewer::out() const { return map.readfile("out.txt"); }
std::string Viewer::err() const { return map.readfile("err.txt"); }
