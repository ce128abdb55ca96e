/*
 * Translates an exit status into a phrase by searching a constant table; the result is a string
 * literal, which the caller must not free.
 */
#include "config/exitstatus.h"

// The first matching row wins, so a separate row for EXIT_NOFIXINFO (2, like EXIT_ZOOMIN) would
// never be reached.
static const struct {
    int status;
    const char *meaning;
} meanings[] = {
    {EXIT_NOOPEN, "the configuration file or the framebuffer could not be opened"},
    {EXIT_ZOOMIN, "zoom in"},
    {EXIT_ZOOMOUT, "zoom out"},
    {EXIT_NOMAP, "the framebuffer could not be mapped"},
    {EXIT_CONFIGPATH, "the configuration path is too long"},
    {EXIT_GEOMETRY, "the map geometry of the configuration cannot be shown"},
    {EXIT_SCREENFIT, "the framebuffer cannot show the configured screen"},
    {EXIT_PLATFORM, "KARVO_PLATFORM names no backend of this build"},
    {EXIT_NODISPLAY, "no display for the desktop window"},
};

const char *exitmeaning(int status)
{
    for (const auto &m : meanings)
        if (m.status == status)
            return m.meaning;
    // EXIT_QUIT has no row, so 0 ends here too.
    return "unknown status";
}
