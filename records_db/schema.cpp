// The schema "intlzr": each step upgrades one version to the next; the
// first creates everything. Each record's fields have columns; what a record
// carries beyond them (fields of a newer intlzr) is kept in extra (jsonb). A record's identity is its session and its place
// in it (the card's number; a session has one session record and one end),
// so that storing a record twice does nothing.

#include "schema.h"

#include <string>
#include <vector>

namespace {

// Step I takes the schema from version I to I + 1.
const std::vector<std::string> &Steps() {
    static const std::vector<std::string> All = {
        R"SQL(
CREATE TABLE intlzr.sessions (
    session      text PRIMARY KEY,
    host         text,
    pid          bigint,
    version      text,
    device       text,
    device_words text,
    options      text,
    keys         integer,
    check_values text[],
    user_id      text,
    language     integer,
    continuous   boolean,
    start_at     timestamptz,
    batch        text,
    operator     text,
    fixture      text,
    extra        jsonb NOT NULL DEFAULT '{}',
    file_key     text NOT NULL,
    line         bigint NOT NULL,
    stored_at    timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE intlzr.cards (
    session     text NOT NULL,
    card        integer NOT NULL,
    start_at    timestamptz,
    seated_at   timestamptz,
    end_at      timestamptz,
    wait_ms     bigint,
    duration_ms bigint,
    code        integer,
    passed      boolean,
    meaning     text,
    stage       text,
    key         integer,
    device      text,
    fixture     text,
    extra       jsonb NOT NULL DEFAULT '{}',
    file_key    text NOT NULL,
    line        bigint NOT NULL,
    stored      bigserial NOT NULL,
    stored_at   timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (session, card)
);
CREATE TABLE intlzr.session_ends (
    session           text PRIMARY KEY,
    end_at            timestamptz,
    reason            text,
    status            integer,
    cards             bigint,
    passed            bigint,
    failed            bigint,
    interrupted_card  integer,
    interrupted_stage text,
    extra             jsonb NOT NULL DEFAULT '{}',
    file_key          text NOT NULL,
    line              bigint NOT NULL,
    stored_at         timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE intlzr.unparsed (
    file_key  text NOT NULL,
    path      text NOT NULL,
    line      bigint NOT NULL,
    byte_at   bigint NOT NULL,
    reason    text NOT NULL,
    text      text NOT NULL,
    raw       bytea NOT NULL,
    stored_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (file_key, line)
);
-- How far each file is stored: a row per transaction, never changed, so
-- that the shipper needs no more than INSERT and SELECT; the newest counts.
CREATE TABLE intlzr.files (
    file_key   text NOT NULL,
    byte_at    bigint NOT NULL,
    line       bigint NOT NULL,
    host       text NOT NULL,
    path       text NOT NULL,
    stored_at  timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (file_key, byte_at)
);
-- The report's groupings and ranges. A range of days (--since, --until,
-- by day) is read from cards_end_at alone (an index-only scan: the figures
-- a group needs are in it); a session's cards from the key; batch, operator,
-- fixture and check values through the sessions, a small table. Each index
-- on cards costs every insert, so there are no more.
CREATE INDEX cards_end_at ON intlzr.cards (end_at) INCLUDE (passed, code, duration_ms);
CREATE INDEX sessions_start_at ON intlzr.sessions (start_at);
CREATE INDEX sessions_batch ON intlzr.sessions (batch);
CREATE INDEX sessions_operator ON intlzr.sessions (operator);
CREATE INDEX sessions_fixture ON intlzr.sessions (fixture);
CREATE INDEX sessions_device ON intlzr.sessions (device);
CREATE INDEX sessions_check_values ON intlzr.sessions USING gin (check_values);
)SQL",
        // The station a session ran on. A newer intlzr's records stored
        // before this step kept it in extra: it moves to its column.
        R"SQL(
ALTER TABLE intlzr.sessions ADD COLUMN station text;
UPDATE intlzr.sessions SET station = extra->>'station', extra = extra - 'station'
    WHERE jsonb_typeof(extra->'station') = 'string';
CREATE INDEX sessions_station ON intlzr.sessions (station);
)SQL",
    };
    return All;
}

}  // namespace

int SchemaVersionOfProgram() {
    return static_cast<int>(Steps().size());
}

int SchemaVersionOfDatabase(Database &Db, std::string &Why) {
    Result R = Db.Exec("SELECT to_regclass('intlzr.schema_version') IS NOT NULL");
    if (!R) {
        Why = Db.Error();
        return -1;
    }
    if (R.Text(0, 0) != "t") return 0;
    Result V = Db.Exec("SELECT coalesce(max(version), 0) FROM intlzr.schema_version");
    if (!V) {
        Why = Db.Error();
        return -1;
    }
    return static_cast<int>(V.Number(0, 0));
}

namespace {

std::string Newer(int Have) {
    return "the database's schema intlzr is version " + std::to_string(Have) + ", newer than this program's (" +
           std::to_string(SchemaVersionOfProgram()) +
           "): refused, nothing is written. Ship with a newer intlzr-records (the one that upgraded it).";
}

std::string Failed(Database &Db, const char *What) {
    std::string Why = std::string(What) + ": " + Db.Error();
    Db.Exec("ROLLBACK");
    return Why;
}

}  // namespace

std::string InitSchema(Database &Db, int *Before, int Upto) {
    const int Target = Upto > 0 && Upto < SchemaVersionOfProgram() ? Upto : SchemaVersionOfProgram();
    if (Before) *Before = 0;
    if (!Db.Exec("BEGIN")) return "the schema cannot be created: " + Db.Error();
    // One init at a time, whoever runs it.
    if (!Db.Exec("SELECT pg_advisory_xact_lock(7338652101)")) return Failed(Db, "the schema cannot be locked");
    // CREATE SCHEMA (even IF NOT EXISTS) needs CREATE on the database: asked
    // for only when the schema is not there (a superuser may have made it
    // for its owner, as docs/database.md does).
    Result There = Db.Exec("SELECT count(*) FROM pg_namespace WHERE nspname = 'intlzr'");
    if (!There) return Failed(Db, "the schema cannot be looked for");
    if (There.Number(0, 0) == 0 && !Db.Exec("CREATE SCHEMA intlzr"))
        return Failed(Db, "the schema cannot be created (the role needs CREATE on the database, or a superuser"
                          " to CREATE SCHEMA intlzr AUTHORIZATION it)");
    if (!Db.Exec("CREATE TABLE IF NOT EXISTS intlzr.schema_version ("
                 "version integer PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now())"))
        return Failed(Db, "the schema cannot be created");
    std::string Why;
    int Have = SchemaVersionOfDatabase(Db, Why);
    if (Have < 0) return Failed(Db, "the schema's version cannot be read");
    if (Have > SchemaVersionOfProgram()) {
        Db.Exec("ROLLBACK");
        return Newer(Have);
    }
    if (Before) *Before = Have;
    for (int V = Have; V < Target; ++V) {
        if (!Db.Exec(Steps()[static_cast<size_t>(V)]) ||
            !Db.Params("INSERT INTO intlzr.schema_version (version) VALUES ($1)", {std::to_string(V + 1)}))
            return Failed(Db, ("the schema cannot be upgraded to version " + std::to_string(V + 1)).c_str());
    }
    if (!Db.Exec("COMMIT")) return "the schema cannot be committed: " + Db.Error();
    return "";
}

std::string CheckSchema(Database &Db) {
    std::string Why;
    int Have = SchemaVersionOfDatabase(Db, Why);
    if (Have < 0) return "the schema's version cannot be read: " + Why;
    if (Have == 0) return "the database has no schema intlzr yet: create it with intlzr-records init (or push --init)";
    if (Have < SchemaVersionOfProgram())
        return "the database's schema intlzr is version " + std::to_string(Have) + ", older than this program's (" +
               std::to_string(SchemaVersionOfProgram()) + "): upgrade it with intlzr-records init (or push --init)";
    if (Have > SchemaVersionOfProgram()) return Newer(Have);
    return "";
}
