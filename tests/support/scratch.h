// A scratch folder of a test's own, removed with everything in it at the end.
#pragma once
#include <string>

struct TempDir {
    std::string path; // absolute, lower case (paths in a configuration arrive lower-cased)

    // With enter, the folder is the working directory until the end (the viewer's code
    // works in the map's folder); the old one comes back then.
    explicit TempDir(const std::string &tag = "test", bool enter = false);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::string operator/(const std::string &name) const { return path + "/" + name; }

private:
    std::string olddir;
};
