// One card identity's attempts from the database, resolved as the file
// report resolves them: the card's own fixture, station, operator and batch,
// else its session's, else "(none)".

#include "card_db.h"

#include "schema.h"

namespace {

// A text field of the card's own (kept in extra), else the session's column.
std::string OwnOrSession(const char *Field) {
    return std::string("coalesce(CASE WHEN jsonb_typeof(c.extra->'") + Field + "') = 'string' THEN c.extra->>'" + Field +
           "' END, s." + Field + ", '" + report::NoValue + "')";
}

}  // namespace

std::string CardHistoryFromDatabase(Database &Db, const std::string &Identity, std::vector<report::CardAttempt> &Out) {
    Out.clear();
    std::string Why = CheckSchema(Db);
    if (!Why.empty()) return Why;
    const std::string Sql =
        "SELECT c.session, c.card, floor(extract(epoch FROM c.end_at) * 1000)::bigint,"
        " floor(extract(epoch FROM c.start_at) * 1000)::bigint, c.duration_ms, c.code, coalesce(c.passed, c.code = 0),"
        " c.stage, c.key, c.meaning, coalesce(c.fixture, s.fixture, '" + std::string(report::NoValue) + "'), " +
        OwnOrSession("station") + ", " + OwnOrSession("operator") + ", " + OwnOrSession("batch") +
        ", c.stored FROM intlzr.cards c LEFT JOIN intlzr.sessions s USING (session)"
        " WHERE c.identity = $1 AND c.code IS NOT NULL AND c.end_at IS NOT NULL ORDER BY c.end_at, c.stored";
    Result R = Db.Params(Sql, {Identity});
    if (!R) return "the card's history cannot be read: " + Db.Error();
    for (int I = 0; I < R.Rows(); ++I) {
        report::CardAttempt A;
        A.Session = R.Text(I, 0);
        A.Card = R.Number(I, 1);
        A.EndMs = R.Number(I, 2);
        if ((A.HaveStart = !R.IsNull(I, 3))) A.StartMs = R.Number(I, 3);
        if ((A.HaveDuration = !R.IsNull(I, 4))) A.DurationMs = R.Number(I, 4);
        A.Code = static_cast<int>(R.Number(I, 5));
        A.Passed = R.Text(I, 6) == "t";
        A.Stage = R.Text(I, 7);
        A.Key = R.IsNull(I, 8) ? -1 : static_cast<int>(R.Number(I, 8));
        A.Meaning = R.Text(I, 9);
        A.Fixture = R.Text(I, 10);
        A.Station = R.Text(I, 11);
        A.Operator = R.Text(I, 12);
        A.Batch = R.Text(I, 13);
        A.Order = static_cast<uint64_t>(R.Number(I, 14));
        Out.push_back(A);
    }
    return "";
}
