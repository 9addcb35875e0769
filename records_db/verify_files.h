/*
 * verify_files.h - intlzr-records verify: the chain of the sessions in
 * record files (chain/verify.h), and with --database their lines against
 * what the shipper stored.
 *
 *   VerifyFile      feeds one file's lines to a verifier; "" or the reason
 *                   it cannot be read (a file is taken as follow.h says)
 *   RunVerify       every FILE, oldest first (a session may run on into
 *                   the file rotated after it); one line per session on
 *                   standard output, a closing count. Exit status:
 *                     0  every session intact
 *                     1  a session broken, or a line of no session
 *                     2  wrong usage, a file that cannot be read, or a keyed
 *                        session and no record key given
 *                     3  none broken, but one not closed (cut off, as a
 *                        crash leaves it) or written without a chain
 */
#ifndef RECORDS_DB_VERIFY_FILES_H
#define RECORDS_DB_VERIFY_FILES_H

#include <string>
#include <vector>

#include "record_chain.h"
#include "verify.h"

std::string VerifyFile(const std::string &Path, int Index, ChainVerifier &V);

struct VerifyOptions {
    std::vector<std::string> Files;
    const ChainMac *Key = nullptr;  // the record key's MAC; nullptr: none
    std::string Conninfo;           // --database: the stored rows too
};

// One session's verdict in words, its line named by File (the files' names).
std::string SessionCheckLine(const SessionCheck &C, const std::vector<std::string> &Files);
int RunVerify(const VerifyOptions &O);

#endif
