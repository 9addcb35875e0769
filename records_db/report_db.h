/*
 * report_db.h - the report over the database: the figures of intlzr-report
 * computed by PostgreSQL over the tables intlzr-records fills, into the same
 * report::Summary the record files give (and so the same text and HTML).
 *
 *   ReportFromDatabase  the summary for By and the window [Since, Until) (ms,
 *                       INT64_MIN/INT64_MAX for none), read in one snapshot
 *                       (REPEATABLE READ, READ ONLY: a shipper may go on
 *                       storing meanwhile); Charts also counts the bins of the
 *                       HTML cycle-time chart. "" or why not (the schema
 *                       missing, older or newer; the database's error).
 *
 * The window's cards come as rows of the fields the figures need (a binary
 * COPY, read strictly) and are counted by the file report's code; the
 * records, problems and notes of the whole table come from the counts the
 * schema keeps. More than report::Report::GroupsMost groups stop the report
 * as they stop the file report. Lines the shipper
 * stored as not records (table unparsed) and card records without a code or
 * an end are the summary's problems, by file and line.
 */
#ifndef RECORDS_DB_REPORT_DB_H
#define RECORDS_DB_REPORT_DB_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "connection.h"
#include "report.h"

std::string ReportFromDatabase(Database &Db, report::Grouping By, int64_t Since, int64_t Until, bool Charts,
                               report::Summary &Out);
// The same with the shifts and the idle bound of Settings.
std::string ReportFromDatabase(Database &Db, report::Grouping By, int64_t Since, int64_t Until, bool Charts,
                               report::Summary &Out, const report::ReportSettings &Settings);
// The same, Seen told each statement with its values before it runs (the
// tests EXPLAIN them).
using ReportStatementSeen = std::function<void(const std::string &Sql, const std::vector<std::string> &Values)>;
std::string ReportFromDatabase(Database &Db, report::Grouping By, int64_t Since, int64_t Until, bool Charts,
                               report::Summary &Out, const ReportStatementSeen &Seen,
                               const report::ReportSettings &Settings = report::ReportSettings());

// One row of the report's COPY of the cards (binary, ReportCardColumns
// fields as CopyBinaryReader splits them) into Row: a card the figures
// take, one without a code or an end (Untaken), or a row the report never
// asks for (Bad: a field of another size, a time outside years 1 to 9999, a
// negative order).
constexpr size_t ReportCardColumns = 13;
enum class CardRowIs { Taken, Untaken, Bad };
CardRowIs ReportCardRow(const report::RowText *Fields, report::CardRow &Row);

#endif
