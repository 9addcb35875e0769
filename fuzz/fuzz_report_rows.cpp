/*
 * fuzz_report_rows.cpp - libFuzzer target: the database report's reading of
 * the rows its binary COPY sends, over any messages (the input: messages
 * each preceded by its length, two bytes). Every row the reader takes lies
 * inside its message; every card row the report takes is counted by the
 * file report's accumulation without a fault, and the report sums up.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "copy_binary.h"
#include "report.h"
#include "report_db.h"

namespace {

void Check(bool Holds) {
    if (!Holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    const char *P = reinterpret_cast<const char *>(Data);
    CopyBinaryReader Reader;
    report::Report Report(report::Grouping::Batch);
    report::RowText Fields[ReportCardColumns];
    size_t At = 0;
    while (Size - At >= 2) {
        size_t N = static_cast<size_t>(Data[At]) << 8 | Data[At + 1];
        At += 2;
        if (N > Size - At) N = Size - At;
        // The message in a buffer of its own, so that a read past it shows.
        const std::string Message(P + At, N);
        At += N;
        CopyBinaryReader::What W = Reader.Next(Message.data(), Message.size(), Fields, ReportCardColumns);
        if (W != CopyBinaryReader::Row) continue;
        for (const report::RowText &F : Fields)
            if (F.Has()) Check(F.P >= Message.data() && F.N <= Message.size() && F.P + F.N <= Message.data() + Message.size());
        report::CardRow Row;
        if (ReportCardRow(Fields, Row) == CardRowIs::Taken) {
            report::SessionRow S;
            S.Session = Row.Session;
            S.Batch = Row.Stage;
            Report.TakeSessionRow(S);
            Report.TakeCardRow(Row);
        }
    }
    report::Summary Sum = Report.Sum();
    Check(Sum.Total.Cards == Sum.Total.Passed + Sum.Total.Failed);
    Check(Sum.Total.Ids.Attempts + Sum.Total.Ids.WithoutIdentity == Sum.Total.Cards);
    Check(Sum.Total.Ids.Retests == Sum.Total.Ids.Attempts - Sum.Total.Ids.LastTried);
    return 0;
}
