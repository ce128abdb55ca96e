// The keys of the configuration file and the rule by which the reader sees a line: one
// table and one rule for the viewer's reader and for every tool that writes or edits a
// configuration, so that a file a tool writes is read back as the tool meant.
#pragma once
#include <cstddef>

enum ConfigType { CONFIG_INT, CONFIG_DOUBLE, CONFIG_TEXT };

struct ConfigKey {
    const char *name; // the key's text in the file
    ConfigType type;
    void *setting;    // the viewer's variable: int, double or char[255]
};

// Every key in the order the reader looks them up. A tool reads name and type only; the
// settings belong to the viewer.
enum { CONFIGKEYCOUNT = 29 };
extern const ConfigKey configkeys[CONFIGKEYCOUNT];

// The key of that name, or null.
const ConfigKey *findconfigkey(const char *name);

// The reader's view of one piece of a line, in place: a piece whose first character is
// "#" is a comment (returns false); otherwise every blank is removed, a trailing line end
// dropped and A to Z lower-cased (returns true).
bool readerline(char *piece);

// The value of a line as readerline left it: the text after its first "=", or the empty
// string for a line without one.
const char *readervalue(const char *line);

// The value of key in the configuration file at path, found by the reader's rules (lines
// in pieces of at most 254 characters, the first that contains the key wins) into value
// (size bytes). Returns 0; 1 when no line holds the key (value empty); -1 when the file
// cannot be opened. Touches no setting: for tools that look at a file they did not load.
int findconfigvalue(const char *path, const char *key, char *value, size_t size);

// A value as the reader takes it for an int key (strtol's rules with base 10, saturating
// at the limits of a 32-bit int) and for a double key (strtod's), in every locale as in
// the POSIX one.
int readerint(const char *value);
double readerdouble(const char *value);

// True when text comes back from the reader as written: no capitals and no white space
// (the reader lower-cases and removes blanks in every line, values included).
bool readerkeeps(const char *text);
