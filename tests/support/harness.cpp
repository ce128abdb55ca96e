// Test support: generated map directories and the real viewer run headless in lockstep.
#include "harness.h"

#include "config/configkeys.h"
#include "window/pngwrite.h"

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

std::string binpath(const std::string &program) { return std::string(KARVO_BIN_DIR) + "/" + program; }

void writepng(const std::string &path, int width, int height, bool palette,
              const std::function<uint32_t(int, int)> &colour)
{
    gdImagePtr im = palette ? gdImageCreate(width, height) : gdImageCreateTrueColor(width, height);
    if (!im)
        throw std::runtime_error("cannot create image for " + path);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // Bits above the 24 colour bits are dropped, so r stays within 0..255.
            uint32_t c = colour(x, y) & 0xFFFFFF;
            int r = c >> 16, g = (c >> 8) & 0xFF, b = c & 0xFF;
            // A palette image reuses the entry of a colour it already has, so the limit of 256
            // entries applies to distinct colours and not to pixels.
            int index = palette ? gdImageColorExact(im, r, g, b) : gdTrueColor(r, g, b);
            if (palette && index < 0)
                index = gdImageColorAllocate(im, r, g, b);
            gdImageSetPixel(im, x, y, index);
        }
    fs::create_directories(fs::path(path).parent_path());
    char why[512];
    // The result is kept until the image is destroyed, so that a failed write does not leak it
    // when the exception leaves.
    int failed = writegdpng(im, path.c_str(), why, sizeof why);
    gdImageDestroy(im);
    if (failed)
        throw std::runtime_error(why);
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
    // Walks the reader's table and not values, which a std::map sorts by name and would give in
    // the wrong order.
    std::vector<std::pair<std::string, std::string>> lines;
    for (const ConfigKey &k : configkeys)
        lines.push_back({k.name, values.at(k.name)});
    return lines;
}

uint32_t tilecolour(int c, int r)
{
    // Column 1, row 2 gives red 90, green 110 and blue 200 - 30 * 3 = 110, that is 0x5A6E6E. Red
    // repeats after 5 columns and green after 6 rows, so within a grid of 5 × 6 no two tiles share
    // a colour.
    return ((uint32_t)(40 + 50 * (c % 5)) << 16) | ((uint32_t)(30 + 40 * (r % 6)) << 8) |
           (uint32_t)(200 - 30 * ((c + r) % 6));
}

std::vector<std::pair<int, int>> viewports(const std::string &err)
{
    std::vector<std::pair<int, int>> found;
    std::istringstream lines(err);
    std::string line;
    // The text is searched for anywhere in the line, and both numbers must be read: a last line
    // cut off before the second number is left out.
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
    dir = makescratch(tag);
    std::string why;
    if (dir.empty() || preparelockstep(dir, &why) != 0)
        throw std::runtime_error("cannot make a map directory for " + tag + ": " + why);
}

MapDir::~MapDir() { removetree(dir); }

std::string MapDir::path(const std::string &name) const { return dir + "/" + name; }

void MapDir::writefile(const std::string &name, const std::string &contents, bool executable) const
{
    // Makes the parent directories too, so a name such as "10/102/201.png" needs no preparation.
    fs::create_directories(fs::path(path(name)).parent_path());
    // The temporary stream closes at the end of this statement, so the contents are written out
    // before the mode changes.
    std::ofstream(path(name), std::ios::binary) << contents;
    if (executable)
        chmod(path(name).c_str(), 0755);
}

std::string MapDir::readfile(const std::string &name) const
{
    // A file that cannot be opened reads as an empty string, which frame(), out() and err() pass
    // on as no pixels or no output.
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool MapDir::exists(const std::string &name) const { return fs::exists(path(name)); }

void MapDir::writeconfig(const std::map<std::string, std::string> &values, const std::string &name) const
{
    // Holds the values not yet placed. A key with a default is replaced on its own line and erased
    // here, so it is not written twice; what remains goes at the end, sorted by key.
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
    // Column 0 is written as palette images and column 1 as true colour, so any grid of two or
    // more columns has the viewer decode both kinds.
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
    // "480x272" sets width to 480 and height to 272. pixel() finds its rows by this width, so it
    // must be the screen size the program really runs with.
    if (sscanf(mode.c_str(), "%dx%d", &width, &height) != 2)
        throw std::runtime_error("bad mode " + mode);
    std::string why;
    if (openlockstep(&step, map.dir, &why) != 0)
        throw std::runtime_error(why);
    // The prefix becomes the command and the program its argument: {"unshare", "-r"} gives unshare
    // -r, then the path of karvo, then args.
    std::vector<std::string> argv = prefix;
    argv.push_back(binpath(program));
    argv.insert(argv.end(), args.begin(), args.end());
    ChildSetup setup;
    setup.env = env;
    // The child starts in the map directory, so relative names such as config.txt are found there.
    // The two output files are the ones out() and err() read back.
    setup.dir = map.dir;
    setup.out = map.path("out.txt");
    setup.err = map.path("err.txt");
    if (startlockstep(&step, argv, mode, setup) != 0)
        throw std::runtime_error("fork failed");
    pid = step.pid;
}

Viewer::~Viewer() { closelockstep(&step); }

bool Viewer::running()
{
    // The exit status is kept in step; running() and waitexit() copy it, so the status member
    // stays -1 until one of them has been called.
    bool alive = lockstepalive(&step);
    status = step.status;
    return alive;
}

// The :: picks the driver's function. Without it the name would mean this member, which does not
// take these arguments.
int Viewer::waitframe(double seconds) { return ::waitframe(&step, seconds); }

bool Viewer::waitfor(int n, double seconds) { return waitflush(&step, n, seconds); }

int Viewer::waitready(double seconds) { return ::waitready(&step, seconds); }

void Viewer::touch(int x, int y, int pen)
{
    if (!writetouch(&step, x, y, pen))
        throw std::runtime_error("cannot write the touch FIFO");
}

void Viewer::touchbytes(const void *bytes, size_t n)
{
    if (!writebytes(&step, bytes, n))
        throw std::runtime_error("cannot write the touch FIFO");
}

int Viewer::passinfoscreen()
{
    // Flush 3 is the information screen. The driver's passinfoscreen is called after that flush is
    // reported, and a timeout here already counts as failure.
    if (!waitfor(3))
        return -1;
    return ::passinfoscreen(&step, 20);
}

int Viewer::passrestart()
{
    int n;
    // Takes the reports one by one until the number is exactly 3, because a restarted viewer
    // counts from 1 again. A late report of the previous viewer, say 17, is passed over, and a
    // wait that gives -1 ends the loop.
    while ((n = waitframe()) != 3)
        if (n < 0)
            return -1;
    return ::passinfoscreen(&step, 20);
}

// The file's existence is the signal, so it stays empty. It has to be there before the script of
// flush n looks for it.
void Viewer::hold(int n) const { map.writefile("hold-" + std::to_string(n), ""); }

// The result of unlink is ignored, so releasing a flush that was not held changes nothing.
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
    // The low byte comes first: bytes E0 07 give 0x07E0. Without the casts to unsigned char a
    // signed E0 would extend its sign and turn the pixel into 0xFFE0. An odd last byte is dropped.
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = (uint16_t)((unsigned char)bytes[2 * i] | ((unsigned char)bytes[2 * i + 1] << 8));
    return pixels;
}

uint16_t Viewer::pixel(int n, int x, int y) const
{
    std::vector<uint16_t> f = frame(n);
    // Rows follow each other without padding: at width 480, x = 10 and y = 2 give index 970. The
    // check below covers the index alone, so x must stay below width. A missing frame file has no
    // pixels and throws. The whole file is read again at each call, so a test of many pixels does
    // better with frame().
    size_t at = (size_t)y * width + x;
    if (at >= f.size())
        throw std::runtime_error("pixel outside frame " + std::to_string(n));
    return f[at];
}

int Viewer::waitexit(double seconds)
{
    int end = waitlockstepexit(&step, seconds);
    status = step.status;
    return end;
}

std::string Viewer::out() const { return map.readfile("out.txt"); }
std::string Viewer::err() const { return map.readfile("err.txt"); }
