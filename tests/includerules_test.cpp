// Who may include whom: the rooms of src/ and the tools, held to the rule that
// docs/ARCHITECTURE.md writes down. An include of another room's header is checked against
// the table below; a header anyone may include is allowed everywhere; a room without a row
// is a fault, so that a new folder gets its rule when it is made. Two files that include
// each other are a fault too: one of them can take a declaration.
#include "files.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <map>
#include <regex>
#include <set>
#include <sys/stat.h>

namespace {

// Declarations anyone may include.
const std::set<std::string> shared = {"config/settings.h", "config/exitstatus.h", "device/rgb565.h",
                                      "device/vectors.h", "draw/zonegrid.h"};

// For each room (a folder of src/, a file of one, or the tools), what it may include besides
// itself and the shared declarations: a room ("draw/") or one header. The most particular
// row holds: config/infoscreen is the one screen of the configuration room.
const std::map<std::string, std::vector<std::string>> rules = {
    {"src/device", {}},
    {"src/tile", {}},
    {"src/draw", {"device/"}},
    {"src/window", {"device/"}},
    {"src/geo", {"device/", "draw/", "menu/overlay.h"}},
    {"src/config", {}},
    {"src/config/infoscreen", {"device/", "draw/", "geo/"}},
    {"src/map", {"device/", "draw/", "tile/", "config/", "geo/", "menu/"}},
    {"src/menu", {"device/", "draw/", "config/", "geo/", "map/"}},
    {"tools", {"config/configkeys.h", "config/geometry.h", "geo/calibration.h", "window/pngwrite.h",
               "map/tilecache.h"}},
};

const std::regex roomheader(R"re(^\s*#\s*include\s*"((device|draw|window|tile|config|geo|map|menu)/[^"]+)")re");

bool isdir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every .h and .cpp below dir, as paths relative to root.
void sources(const std::string &root, const std::string &dir, std::vector<std::string> *out)
{
    DIR *d = opendir((root + "/" + dir).c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    for (const std::string &name : names) {
        std::string rel = dir + "/" + name;
        if (isdir(root + "/" + rel))
            sources(root, rel, out);
        else if (std::regex_search(name, std::regex(R"(\.(h|cpp)$)")))
            out->push_back(rel);
    }
}

std::string stem(const std::string &path) { return path.substr(0, path.rfind('.')); }

// The rule of a source file: its own file's row, else its folder's, else the tools'.
const std::vector<std::string> *ruleof(const std::string &file, std::string *room)
{
    std::string s = stem(file);
    if (rules.count(s)) {
        *room = s.substr(0, s.rfind('/'));
        return &rules.at(s);
    }
    if (file.compare(0, 6, "tools/") == 0) {
        *room = "tools";
        return &rules.at("tools");
    }
    *room = file.substr(0, file.find('/', 4));
    return rules.count(*room) ? &rules.at(*room) : nullptr;
}

bool allowed(const std::string &header, const std::string &room, const std::vector<std::string> &may)
{
    if (shared.count(header) || "src/" + header.substr(0, header.find('/')) == room)
        return true;
    for (const std::string &m : may)
        if (m == header || (m.back() == '/' && header.compare(0, m.size(), m) == 0))
            return true;
    return false;
}

// One line per include against the rule, per room without a rule, and per pair of files
// that include each other.
std::vector<std::string> includeproblems(const std::string &root)
{
    std::vector<std::string> files, problems;
    sources(root, "src", &files);
    sources(root, "tools", &files);
    std::map<std::string, std::set<std::string>> uses; // file stem -> stems it includes
    for (const std::string &file : files) {
        std::string room;
        const std::vector<std::string> *may = ruleof(file, &room);
        if (may == nullptr) {
            problems.push_back(file + ": room " + room + " has no rule");
            continue;
        }
        for (const std::string &line : splitlines(slurp(root + "/" + file))) {
            std::smatch m;
            if (!std::regex_search(line, m, roomheader))
                continue;
            std::string header = m[1];
            uses[stem(file)].insert(stem("src/" + header));
            if (!allowed(header, room, *may))
                problems.push_back(file + ": " + room + " may not include " + header);
        }
    }
    for (const auto &[a, used] : uses)
        for (const std::string &b : used)
            if (a < b && uses.count(b) && uses.at(b).count(a))
                problems.push_back(a + " and " + b + " include each other");
    return problems;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    return all;
}

TEST(IncludeRules, EveryIncludeOfTheTreeKeepsToTheRooms)
{
    std::vector<std::string> problems = includeproblems(KARVO_SOURCE_DIR);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(IncludeRules, AnIncludeAgainstTheRuleAMutualPairAndARoomWithoutARuleAreFound)
{
    TempDir dir("includes");
    const std::map<std::string, std::string> tree = {
        {"src/device/fb.cpp", "#include \"device/fb.h\"\n#include \"map/tilecache.h\"\n"},
        {"src/device/fb.h", "#include \"config/settings.h\"\n#include \"draw/zonegrid.h\"\n"},
        {"src/draw/line.cpp", "#include \"draw/pen.h\"\n#include \"device/fb.h\"\n"},
        {"src/draw/pen.h", "#include \"draw/line.h\"\n"},
        {"src/draw/line.h", "#include \"draw/pen.h\"\n"},
        {"src/config/infoscreen.cpp", "#include \"geo/gpspos.h\"\n"},
        {"src/config/config.cpp", "  #  include \"geo/gpspos.h\"\n"},
        {"src/radio/tuner.cpp", "#include \"device/fb.h\"\n"},
        {"tools/common/x.cpp", "#include \"map/tilecache.h\"\n#include \"menu/overlay.h\"\n"},
    };
    for (const auto &[path, text] : tree) {
        std::string full = dir / path;
        for (size_t at = full.find('/', dir.path.size() + 1); at != std::string::npos; at = full.find('/', at + 1))
            mkdir(full.substr(0, at).c_str(), 0755);
        ASSERT_TRUE(writetext(full, text)) << full;
    }
    std::vector<std::string> problems = includeproblems(dir.path);
    std::set<std::string> found(problems.begin(), problems.end());
    const std::set<std::string> expected = {
        "src/device/fb.cpp: src/device may not include map/tilecache.h",
        "src/config/config.cpp: src/config may not include geo/gpspos.h",
        "src/radio/tuner.cpp: room src/radio has no rule",
        "tools/common/x.cpp: tools may not include menu/overlay.h",
        "src/draw/line and src/draw/pen include each other",
    };
    EXPECT_EQ(found, expected) << joined(problems);
}

} // namespace
