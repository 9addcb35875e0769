/*
 * card_db.h - one card identity's history from the database (intlzr-report
 * --card with --database).
 *
 *   CardHistoryFromDatabase  every card record of Identity that the report
 *                            takes (a code and an end), with its session's
 *                            fields where the card has none of its own, in
 *                            their order (end time, ties by the order
 *                            stored), read through the index on
 *                            cards.identity; "" or why not (the schema
 *                            missing, older or newer; the database's error)
 */
#ifndef RECORDS_DB_CARD_DB_H
#define RECORDS_DB_CARD_DB_H

#include <string>
#include <vector>

#include "connection.h"
#include "report.h"

std::string CardHistoryFromDatabase(Database &Db, const std::string &Identity, std::vector<report::CardAttempt> &Out);

#endif
