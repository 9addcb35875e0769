/*
 * schema.h - the shipper's own schema in the database ("intlzr"), versioned.
 *
 *   SchemaVersionOfProgram  the version this program creates and writes
 *   InitSchema              creates the schema or upgrades it step by step,
 *                           in one transaction (two at once wait on a lock);
 *                           CREATE on the database is needed only when the
 *                           schema itself is missing;
 *                           "" or the reason (a newer schema is refused)
 *   CheckSchema             "" when the database holds this version, else
 *                           what to do: none or older (run init), newer
 *                           (refused: upgrade this program)
 *
 * Tables (docs/database.md): schema_version, sessions, cards, session_ends,
 * unparsed (lines that are not records, with their file and line), files
 * (how far each record file is stored: a row with each transaction).
 */
#ifndef RECORDS_DB_SCHEMA_H
#define RECORDS_DB_SCHEMA_H

#include <string>

#include "connection.h"

int SchemaVersionOfProgram();
// The version the database holds: 0 for none, -1 when it cannot be read (Why set).
int SchemaVersionOfDatabase(Database &Db, std::string &Why);
// Before: the version found (0: none, the schema created). Upto: a version
// to stop at (the tests' older schemas); 0 for the program's.
std::string InitSchema(Database &Db, int *Before = nullptr, int Upto = 0);
std::string CheckSchema(Database &Db);

#endif
