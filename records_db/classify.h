/*
 * classify.h - what a line of a record file is, for the database.
 *
 *   ClassifyLine   a session, card, end or alarm record (an alarm raised or
 *                  cleared: its column cleared last) with its identity (the
 *                  session and, for a card, its number) and its fields as
 *                  the columns of its table take them, or a line that is not
 *                  one, with the reason in words (never the line itself): not
 *                  JSON, nested too deep, no kind or session, a field of the wrong type, a
 *                  time that is not ISO 8601 UTC
 *                  (plain record lines in one pass, the others through
 *                  the full JSON parser: ClassifyLineFully)
 *   Columns        the columns of each kind's table, in the order of Fields
 *   PrintableText  a line as ASCII text: bytes outside 0x20..0x7E as \xNN
 *   JunkBefore     where a record starts in a line that a cut-off line ran
 *                  into (the writer crashed mid-line, the next one appended
 *                  after it), 0 when none does
 */
#ifndef RECORDS_DB_CLASSIFY_H
#define RECORDS_DB_CLASSIFY_H

#include <string>
#include <vector>

enum class LineKind { Session, Card, End, Alarm, Unparsed };

// The most bytes of an alarm record's text (its cause, names): a longer one
// is no record the station writes.
const size_t AlarmTextMost = 1024;

struct Classified {
    LineKind Kind = LineKind::Unparsed;
    std::string Session;
    long long Card = 0;
    // One value per column of Columns(Kind) (text as COPY reads it, before
    // COPY's escaping); Null marks the fields the record does not carry.
    std::vector<std::string> Fields;
    std::vector<bool> Null;
    std::string Extra;   // the record's other fields, a JSON object ("{}")
    std::string Reason;  // for Unparsed
};

// Deeper nesting of arrays and objects is no record.
const int MaxNesting = 64;

Classified ClassifyLine(const std::string &Line);
// The same through nlohmann's full parser for every line: ClassifyLine takes
// plain record lines in one pass and asks it for the others (tests compare).
Classified ClassifyLineFully(const std::string &Line);
// The one-pass way alone: false (C then half made) when the line is no plain
// record or needs the full parser's word (a reason, a nested extra field, a
// key twice).
bool ClassifyPlainLine(const std::string &Line, Classified &C);
// The table's columns that Fields fill, after session (and card).
const std::vector<std::string> &Columns(LineKind Kind);
std::string PrintableText(const std::string &Line);
size_t JunkBefore(const std::string &Line);

#endif
