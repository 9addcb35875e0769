/*
 * copy_binary.h - the rows of COPY ... TO STDOUT (FORMAT binary), read
 * strictly: a row the server sends is outside input, each length bounded by
 * the message it came in.
 *
 *   CopyBinaryReader  one COPY's messages in turn: the header (on its own or
 *                     before the first row), then a row of Count fields each
 *                     (a field absent: NULL), then the trailer
 *   CopyInt64, CopyInt32, CopyBool  a field of that type (exactly its size,
 *                     network order; a bool 0 or 1); false otherwise
 *   CopyTimeMs        a timestamptz field as milliseconds since 1970 (UTC,
 *                     rounded down), years 1 to 9999 only
 */
#ifndef RECORDS_DB_COPY_BINARY_H
#define RECORDS_DB_COPY_BINARY_H

#include <cstddef>
#include <cstdint>

#include "report.h"

class CopyBinaryReader {
  public:
    enum What { Row, Header, Trailer, Bad };
    // The message Data of N bytes: a row's fields into Fields[0..Count).
    What Next(const char *Data, size_t N, report::RowText *Fields, size_t Count);

  private:
    bool header_ = false, ended_ = false;
};

bool CopyInt64(const report::RowText &F, int64_t &V);
bool CopyInt32(const report::RowText &F, int32_t &V);
bool CopyBool(const report::RowText &F, bool &V);
bool CopyTimeMs(const report::RowText &F, int64_t &Ms);

#endif
