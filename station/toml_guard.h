/*
 * toml_guard.h - what the station file's parser (toml++) is never given, and
 * its syntax errors in words of our own.
 *
 *   TomlGuard       looks at the whole text before it is parsed: false, with
 *                   the line, the column and what is wrong, for a text that
 *                   nests tables, lists or dotted keys more than
 *                   TOML_DEPTH_MAX deep (toml++ walks the tree it made
 *                   recursively: 40,000 levels overflow the stack), or holds
 *                   a byte outside ASCII where toml++ looks for blanks (any
 *                   place outside quotes and comments, and after a backslash
 *                   in a string in triple double quotes: toml++ reaches
 *                   undefined behaviour there). Strings, comments and
 *                   brackets are followed as TOML has them, so the guard and
 *                   the parser agree on every text the parser takes.
 *   TomlSyntaxWords toml++'s description of a syntax error as words of our
 *                   own ("in a number: too large for 64 bits"): none of its
 *                   text is passed on, since toml++ quotes the text it
 *                   stumbled on, which may be a secret typed by mistake.
 */
#ifndef STATION_TOML_GUARD_H
#define STATION_TOML_GUARD_H

#include <string>
#include <string_view>

constexpr int TOML_DEPTH_MAX = 32;  // a station file needs three: [[fixture]], its table, its keys

struct TomlGuardRefusal {
    int Line = 0, Column = 0;  // from 1; the column in characters
    std::string Why;           // what is wrong and the fix, no text of the file
};

bool TomlGuard(std::string_view Text, TomlGuardRefusal &Out);
std::string TomlSyntaxWords(std::string_view Description);

#endif
