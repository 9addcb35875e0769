/*
 * shipper.h - record files stored in PostgreSQL, each record exactly once.
 *
 *   RunShipper   reads FILEs (and, following, goes on as they grow and
 *                rotate) and stores their records in transactions of up to
 *                Batch lines; each transaction also moves the files' stored
 *                positions on (table files), so that a restart resumes from
 *                what the database holds. Storing a record again does
 *                nothing (its session and its number are its key). A lost
 *                connection is made again (waits of 0.25 s doubling to 30 s)
 *                and the transaction repeated: following, without end;
 *                pushing once, Tries times in a row at most. A line the
 *                database refuses goes to table unparsed with the reason.
 *                A FILE is taken as follow.h says (never a link or device).
 *
 * A stop request (*Stop: the signal's number) is taken between
 * transactions, or before the COMMIT of the one in hand, which then rolls
 * back whole. At the end says how many lines it read and how many records
 * were new. Returns the exit status: 0 when every complete line is stored
 * (not following); 128 + the signal's number on a stop request; 1 when the
 * database's schema is missing, older or newer than this program (with
 * --init: newer), or a FILE cannot be read (not following) or the database
 * refuses the rows for a reason that waiting does not mend (not following);
 * 3 when, pushing once, the database could not be reached (or was lost) Tries
 * times in a row. Says what it does on stderr, "intlzr-records: ...", a
 * repeated problem at most once a StatusSeconds.
 */
#ifndef RECORDS_DB_SHIPPER_H
#define RECORDS_DB_SHIPPER_H

#include <csignal>
#include <string>
#include <vector>

struct ShipperOptions {
    std::string Conninfo;  // checked by DatabaseConninfo
    std::vector<std::string> Files;
    bool Follow = false;
    bool Init = false;
    size_t Batch = 10000;  // lines per transaction
    int Tries = 8;         // pushing once: tries of the database in a row
    int StatusSeconds = 60;  // 0: no periodic status line
    const volatile std::sig_atomic_t *Stop = nullptr;  // a signal's number: stop
};

struct ShipperCounts {
    long long Records = 0;   // lines stored as records (new or already there)
    long long New = 0;       // records the database did not hold yet
    long long Unparsed = 0;  // lines stored as not records
    long long Transactions = 0;  // committed
};

int RunShipper(const ShipperOptions &Options, ShipperCounts *Counts = nullptr);

#endif
