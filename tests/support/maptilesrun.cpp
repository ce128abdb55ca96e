/*
 * Runs the tool, then rebuilds its error text line by line without one known warning.
 */
#include "maptilesrun.h"

#include <algorithm>

Result maptiles(std::vector<std::string> args, bool terminal)
{
    args.insert(args.begin(), "karvo-maptiles");
    Result r = terminal ? runonterminal(args) : run(args);
    std::string err;
    for (size_t at = 0, next; at < r.err.size(); at = next) {
        // Without a final newline, find gives npos; the cap makes next the full size, ending the
        // loop.
        next = std::min(r.err.find('\n', at), r.err.size() - 1) + 1;
        std::string line = r.err.substr(at, next - at);
        if (line.find(": GPS-Pos cannot centre there: ") == std::string::npos)
            err += line;
    }
    r.err = err;
    return r;
}
