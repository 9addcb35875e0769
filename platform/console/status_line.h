/*
 * status_line.h - the status line: one line redrawn in place (carriage
 * return, the text, erase to the end of the line), erased before any other
 * output, and cut to the terminal's width so that it never wraps. What it
 * says is the session's (words.h).
 *
 *   Show            draws a text in place of the last (only when what it
 *                   draws changed, or forced)
 *   Erase           takes the line off the screen (nothing when not shown)
 *   DisplayColumns  the columns a text takes on a terminal (escapes none)
 *   CutToColumns    a text cut to at most that many columns, its escapes
 *                   kept (a colour is still turned off); never fails
 */
#ifndef PLATFORM_STATUS_LINE_H
#define PLATFORM_STATUS_LINE_H

#include <string>

class Console;

// Columns of UTF-8 Text on a terminal: escape sequences and control
// characters take none, combining marks none, East Asian wide and emoji
// characters two, every other character (and each byte that is not UTF-8)
// one.
int DisplayColumns(const std::string &Text);
// Text with its characters kept while they fit in Columns (a wide character
// that would pass the edge is left out whole) and every escape sequence
// kept wherever it stands.
std::string CutToColumns(const std::string &Text, int Columns);

class StatusLine {
  public:
    // Shows Text in place of what the line showed, cut to one column less
    // than the console's width (a terminal may wrap as soon as the last
    // column is written); drawn only when that changed, or Force.
    void Show(Console &Con, const std::string &Text, bool Force = false);
    // Takes the line off the screen (nothing when it is not shown).
    void Erase(Console &Con);
    bool Shown() const { return shown_; }
    void Reset() {
        shown_ = false;
        drawn_.clear();
    }

  private:
    bool shown_ = false;
    std::string drawn_;  // as drawn: cut to the width
};

#endif
