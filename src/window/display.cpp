/*
 * Decides from environment variables and Unix sockets whether a desktop window could open, without
 * connecting to a display. nodisplay stops with an empty string at the first sign of a display and
 * otherwise builds the reason from the variables that are set; nodisplayline puts that reason into
 * the message for the user. A variable set to nothing counts as unset, because envof reads them
 * all.
 */
#include "window/display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

static const char *envof(const char *name)
{
    const char *v = getenv(name);
    return v && *v ? v : nullptr;
}

static bool issocket(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// An X server listens on /tmp/.X11-unix/XN and, on Linux, on the abstract socket of the
// same name, which a container with a /tmp of its own still reaches.
static bool xlistens(const std::string &number)
{
    std::string path = "/tmp/.X11-unix/X" + number;
    if (issocket(path))
        return true;
    FILE *f = fopen("/proc/net/unix", "r");
    if (!f)
        return false;
    std::string abstract = "@" + path;
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        // The name is the last column, so the text after the last space is compared up to its end:
        // without the end check display 1 would match the socket of display 10.
        const char *name = strrchr(line, ' ');
        found = name && strncmp(name + 1, abstract.c_str(), abstract.size()) == 0 &&
                (name[1 + abstract.size()] == '\n' || name[1 + abstract.size()] == 0);
    }
    fclose(f);
    return found;
}

static bool waylandlistens(const char *name)
{
    if (name[0] == '/')
        return issocket(name);
    const char *runtime = envof("XDG_RUNTIME_DIR");
    return runtime && issocket(std::string(runtime) + "/" + name);
}

// The number of a local X display ":N" or ":N.S".
static std::string xnumber(const char *display)
{
    std::string number = display + 1;
    // ":1.0" gives "1"; without a dot find returns npos and the whole rest is kept.
    return number.substr(0, number.find('.'));
}

std::string nodisplay()
{
    if (envof("SDL_VIDEODRIVER"))
        return "";
    const char *wayland = envof("WAYLAND_DISPLAY"), *x = envof("DISPLAY");
    if ((wayland && waylandlistens(wayland)) || (x && (x[0] != ':' || xlistens(xnumber(x)))))
        return "";
    std::string why;
    // An x that gets here starts with ':', so xnumber may cut it.
    if (x)
        why = std::string("DISPLAY=") + x + " names no X server here (no /tmp/.X11-unix/X" + xnumber(x) + ")";
    if (wayland)
        why += std::string(why.empty() ? "" : ", ") + "WAYLAND_DISPLAY=" + wayland + " names no Wayland socket";
    return why.empty() ? "DISPLAY and WAYLAND_DISPLAY are unset" : why;
}

std::string nodisplayline(const char *program, const std::string &why)
{
    return std::string(program) + ": no display for the desktop window (KARVO_PLATFORM=sdl): " + why +
           "; KARVO_PLATFORM=headless shows the map in a screen file (KARVO_FBDEV)";
}
