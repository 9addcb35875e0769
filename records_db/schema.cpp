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
        // Laid out for time: a report over a window reads only the window's
        // cards (cards_end_at). What it tells of the whole table is kept as
        // the records come in, by triggers: the records of each kind
        // (totals), each session's cards beside the count its end record
        // gives (session_counts, the sessions where they differ in a partial
        // index), and the cards without a code or an end in a partial index
        // of their own. The triggers run as the schema's owner, so that the
        // shipper needs no more than INSERT; they follow any change (an
        // owner's DELETE, UPDATE or TRUNCATE too). The triggers come first:
        // they lock the tables against a shipper of the version before while
        // the counts are made from what is there.
        R"SQL(
CREATE TABLE intlzr.totals (
    one           boolean PRIMARY KEY DEFAULT true CHECK (one),
    sessions      bigint NOT NULL DEFAULT 0,
    session_ends  bigint NOT NULL DEFAULT 0,
    interrupted   bigint NOT NULL DEFAULT 0,
    cards         bigint NOT NULL DEFAULT 0,
    cards_untaken bigint NOT NULL DEFAULT 0
);
CREATE TABLE intlzr.session_counts (
    session text PRIMARY KEY,
    cards   bigint NOT NULL DEFAULT 0,
    ended   bigint
);
CREATE INDEX session_counts_disagree ON intlzr.session_counts (session) WHERE ended <> cards;

CREATE FUNCTION intlzr.count_sessions() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        UPDATE intlzr.totals SET sessions = 0;
    ELSIF TG_OP = 'INSERT' THEN
        UPDATE intlzr.totals SET sessions = sessions + (SELECT count(*) FROM added);
    ELSIF TG_OP = 'DELETE' THEN
        UPDATE intlzr.totals SET sessions = sessions - (SELECT count(*) FROM removed);
    END IF;
    RETURN NULL;
END $$;

CREATE FUNCTION intlzr.count_cards() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    s text[];
    n bigint[];
    taken bigint;
    untaken bigint;
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        UPDATE intlzr.totals SET cards = 0, cards_untaken = 0;
        UPDATE intlzr.session_counts SET cards = 0 WHERE cards <> 0;
        RETURN NULL;
    END IF;
    -- The cards taken (a code and an end) by session, signed: +1 a row
    -- added, -1 a row removed (an UPDATE is both).
    IF TG_OP = 'INSERT' THEN
        SELECT array_agg(session ORDER BY session), array_agg(t ORDER BY session), sum(t), sum(u) INTO s, n, taken, untaken
            FROM (SELECT session, count(*) FILTER (WHERE code IS NOT NULL AND end_at IS NOT NULL) AS t,
                         count(*) FILTER (WHERE code IS NULL OR end_at IS NULL) AS u
                  FROM added GROUP BY session) d;
    ELSIF TG_OP = 'DELETE' THEN
        SELECT array_agg(session ORDER BY session), array_agg(t ORDER BY session), sum(t), sum(u) INTO s, n, taken, untaken
            FROM (SELECT session, -count(*) FILTER (WHERE code IS NOT NULL AND end_at IS NOT NULL) AS t,
                         -count(*) FILTER (WHERE code IS NULL OR end_at IS NULL) AS u
                  FROM removed GROUP BY session) d;
    ELSE
        SELECT array_agg(session ORDER BY session), array_agg(t ORDER BY session), sum(t), sum(u) INTO s, n, taken, untaken
            FROM (SELECT session, sum(sign) FILTER (WHERE code IS NOT NULL AND end_at IS NOT NULL) AS t,
                         sum(sign) FILTER (WHERE code IS NULL OR end_at IS NULL) AS u
                  FROM (SELECT session, code, end_at, 1 AS sign FROM added
                        UNION ALL SELECT session, code, end_at, -1 FROM removed) r GROUP BY session) d;
    END IF;
    UPDATE intlzr.totals SET cards = cards + coalesce(taken, 0), cards_untaken = cards_untaken + coalesce(untaken, 0);
    INSERT INTO intlzr.session_counts AS k (session, cards)
        SELECT d.session, d.n FROM unnest(s, n) AS d (session, n) WHERE d.n <> 0 ORDER BY d.session
        ON CONFLICT (session) DO UPDATE SET cards = k.cards + excluded.cards;
    RETURN NULL;
END $$;

CREATE FUNCTION intlzr.count_session_ends() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        UPDATE intlzr.totals SET session_ends = 0, interrupted = 0;
        UPDATE intlzr.session_counts SET ended = NULL WHERE ended IS NOT NULL;
        RETURN NULL;
    END IF;
    IF TG_OP IN ('DELETE', 'UPDATE') THEN
        UPDATE intlzr.totals SET session_ends = session_ends - (SELECT count(*) FROM removed),
            interrupted = interrupted - (SELECT count(*) FROM removed
                                         WHERE interrupted_card IS NOT NULL OR interrupted_stage IS NOT NULL);
        UPDATE intlzr.session_counts k SET ended = NULL FROM removed r WHERE k.session = r.session;
    END IF;
    IF TG_OP IN ('INSERT', 'UPDATE') THEN
        UPDATE intlzr.totals SET session_ends = session_ends + (SELECT count(*) FROM added),
            interrupted = interrupted + (SELECT count(*) FROM added
                                         WHERE interrupted_card IS NOT NULL OR interrupted_stage IS NOT NULL);
        INSERT INTO intlzr.session_counts AS k (session, ended)
            SELECT session, cards FROM added ORDER BY session
            ON CONFLICT (session) DO UPDATE SET ended = excluded.ended;
    END IF;
    RETURN NULL;
END $$;

CREATE TRIGGER sessions_added AFTER INSERT ON intlzr.sessions REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION intlzr.count_sessions();
CREATE TRIGGER sessions_removed AFTER DELETE ON intlzr.sessions REFERENCING OLD TABLE AS removed
    FOR EACH STATEMENT EXECUTE FUNCTION intlzr.count_sessions();
CREATE TRIGGER sessions_emptied AFTER TRUNCATE ON intlzr.sessions
    FOR EACH STATEMENT EXECUTE FUNCTION intlzr.count_sessions();
CREATE TRIGGER cards_added AFTER INSERT ON intlzr.cards REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION intlzr.count_cards();
CREATE TRIGGER cards_changed AFTER UPDATE ON intlzr.cards REFERENCING OLD TABLE AS removed NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION intlzr.count_cards();
CREATE TRIGGER cards_removed AFTER DELETE ON intlzr.cards REFERENCING OLD TABLE AS removed
    FOR EACH STATEMENT EXECUTE FUNCTION intlzr.count_cards();
CREATE TRIGGER cards_emptied AFTER TRUNCATE ON intlzr.cards
    FOR EACH STATEMENT EXECUTE FUNCTION intlzr.count_cards();
CREATE TRIGGER session_ends_added AFTER INSERT ON intlzr.session_ends REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION intlzr.count_session_ends();
CREATE TRIGGER session_ends_changed AFTER UPDATE ON intlzr.session_ends
    REFERENCING OLD TABLE AS removed NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION intlzr.count_session_ends();
CREATE TRIGGER session_ends_removed AFTER DELETE ON intlzr.session_ends REFERENCING OLD TABLE AS removed
    FOR EACH STATEMENT EXECUTE FUNCTION intlzr.count_session_ends();
CREATE TRIGGER session_ends_emptied AFTER TRUNCATE ON intlzr.session_ends
    FOR EACH STATEMENT EXECUTE FUNCTION intlzr.count_session_ends();

INSERT INTO intlzr.totals (sessions, session_ends, interrupted, cards, cards_untaken) SELECT
    (SELECT count(*) FROM intlzr.sessions), (SELECT count(*) FROM intlzr.session_ends),
    (SELECT count(*) FROM intlzr.session_ends WHERE interrupted_card IS NOT NULL OR interrupted_stage IS NOT NULL),
    (SELECT count(*) FROM intlzr.cards WHERE code IS NOT NULL AND end_at IS NOT NULL),
    (SELECT count(*) FROM intlzr.cards WHERE code IS NULL OR end_at IS NULL);
INSERT INTO intlzr.session_counts (session, cards, ended)
    SELECT session, coalesce(c.n, 0), e.cards
    FROM (SELECT session, count(*) AS n FROM intlzr.cards WHERE code IS NOT NULL AND end_at IS NOT NULL
          GROUP BY session) c
    FULL JOIN intlzr.session_ends e USING (session);
CREATE INDEX cards_untaken ON intlzr.cards (file_key, line) WHERE code IS NULL OR end_at IS NULL;
CREATE INDEX session_ends_end_at ON intlzr.session_ends (end_at);
-- A station's alarms, raised and cleared, as its record file has them: a
-- record is its line (a station may raise one alarm twice in a moment).
CREATE TABLE intlzr.alarms (
    session   text NOT NULL,
    time_at   timestamptz NOT NULL,
    station   text,
    fixture   text NOT NULL,
    alarm     text NOT NULL,
    cause     text,
    cleared   boolean NOT NULL,
    extra     jsonb NOT NULL DEFAULT '{}',
    file_key  text NOT NULL,
    line      bigint NOT NULL,
    stored_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (file_key, line)
);
CREATE INDEX alarms_time_at ON intlzr.alarms (time_at);
)SQL",
        // Version 4.
        R"SQL(
-- Cards' identities: the card record's "identity" (absent where the bench
-- has no source of them). Records stored before this step by a newer
-- intlzr kept it in extra: it moves to its column. The index, of the cards
-- that have one, finds an identity's attempts (intlzr-report --card).
ALTER TABLE intlzr.cards ADD COLUMN identity text;
UPDATE intlzr.cards SET identity = extra->>'identity', extra = extra - 'identity'
    WHERE jsonb_typeof(extra->'identity') = 'string';
CREATE INDEX cards_identity ON intlzr.cards (identity) WHERE identity IS NOT NULL;
-- End of cards' identities.
)SQL"
        // ---- The records' chain (version 4, joined to the identities' step) ----
        // Each record's chain value and its line's exact text, so that a
        // later check recomputes the chain from what is stored and finds a
        // row changed here or a file edited after it was shipped; the
        // sessions whose chain the shipper found broken as it shipped
        // them. A newer intlzr's chain stored before this step kept it in
        // extra: it moves to its column (its line's text was not kept).
        R"SQL(
ALTER TABLE intlzr.sessions ADD COLUMN chain_keyed boolean, ADD COLUMN chain text, ADD COLUMN chain_line text;
ALTER TABLE intlzr.cards ADD COLUMN chain text, ADD COLUMN chain_line text;
ALTER TABLE intlzr.session_ends ADD COLUMN chain text, ADD COLUMN chain_line text;
ALTER TABLE intlzr.alarms ADD COLUMN chain_keyed boolean, ADD COLUMN chain text, ADD COLUMN chain_line text;
UPDATE intlzr.sessions SET chain = extra->>'chain', extra = extra - 'chain' WHERE jsonb_typeof(extra->'chain') = 'string';
UPDATE intlzr.sessions SET chain_keyed = (extra->>'chain_keyed')::boolean, extra = extra - 'chain_keyed'
    WHERE jsonb_typeof(extra->'chain_keyed') = 'boolean';
UPDATE intlzr.cards SET chain = extra->>'chain', extra = extra - 'chain' WHERE jsonb_typeof(extra->'chain') = 'string';
UPDATE intlzr.session_ends SET chain = extra->>'chain', extra = extra - 'chain'
    WHERE jsonb_typeof(extra->'chain') = 'string';
UPDATE intlzr.alarms SET chain = extra->>'chain', extra = extra - 'chain' WHERE jsonb_typeof(extra->'chain') = 'string';
UPDATE intlzr.alarms SET chain_keyed = (extra->>'chain_keyed')::boolean, extra = extra - 'chain_keyed'
    WHERE jsonb_typeof(extra->'chain_keyed') = 'boolean';
CREATE TABLE intlzr.chain_breaks (
    session  text PRIMARY KEY,
    file_key text NOT NULL,
    line     bigint NOT NULL,
    misfit   text NOT NULL,
    noted_at timestamptz NOT NULL DEFAULT now()
);
)SQL",
        // ---- end of the records' chain ----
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
