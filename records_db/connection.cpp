// The way to the database: --database checked, one libpq connection.

#include "connection.h"

#include <libpq-fe.h>

#include <cstdlib>

std::string DatabaseConninfo(const std::string &Argument, std::string &Conninfo) {
    Conninfo.clear();
    if (Argument.empty()) return "--database is empty: give a connection URI (postgresql://HOST/DB) or a service name";
    // A bare word is a service name of pg_service.conf.
    bool Uri = Argument.rfind("postgresql://", 0) == 0 || Argument.rfind("postgres://", 0) == 0;
    std::string Text = Argument;
    if (!Uri && Argument.find('=') == std::string::npos) {
        for (char C : Argument)
            if (C == ' ' || C == '\'' || C == '\\' || static_cast<unsigned char>(C) < 0x20)
                return "--database: a service name is one word (letters, digits, '-', '_', '.')";
        Text = "service=" + Argument;
    }
    char *Why = nullptr;
    PQconninfoOption *Options = PQconninfoParse(Text.c_str(), &Why);
    if (!Options) {
        std::string Reason = Why ? Why : "out of memory";
        PQfreemem(Why);
        while (!Reason.empty() && (Reason.back() == '\n' || Reason.back() == ' ')) Reason.pop_back();
        return "--database cannot be read as a connection URI or conninfo: " + Reason;
    }
    bool Password = false;
    for (PQconninfoOption *O = Options; O->keyword; ++O)
        if (std::string(O->keyword) == "password" && O->val && *O->val) Password = true;
    PQconninfoFree(Options);
    if (Password)
        return "--database holds a password, and every user of this machine can read a command line: "
               "leave it out and put it in ~/.pgpass (or the file PGPASSFILE names, mode 0600)";
    Conninfo = Text;
    return "";
}

void CopyField(std::string &Row, const std::string &Value) {
    for (char C : Value) {
        switch (C) {
        case '\\': Row += "\\\\"; break;
        case '\t': Row += "\\t"; break;
        case '\n': Row += "\\n"; break;
        case '\r': Row += "\\r"; break;
        default: Row += C;
        }
    }
}

Result &Result::operator=(Result &&Other) noexcept {
    if (this != &Other) {
        if (r_) PQclear(r_);
        r_ = Other.r_;
        Other.r_ = nullptr;
    }
    return *this;
}

Result::~Result() {
    if (r_) PQclear(r_);
}

int Result::Rows() const {
    return r_ ? PQntuples(r_) : 0;
}

bool Result::IsNull(int Row, int Column) const {
    return !r_ || PQgetisnull(r_, Row, Column);
}

std::string Result::Text(int Row, int Column) const {
    if (IsNull(Row, Column)) return "";
    return std::string(PQgetvalue(r_, Row, Column), static_cast<size_t>(PQgetlength(r_, Row, Column)));
}

long long Result::Affected() const {
    return r_ ? std::strtoll(PQcmdTuples(r_), nullptr, 10) : 0;
}

long long Result::Number(int Row, int Column) const {
    return IsNull(Row, Column) ? 0 : std::strtoll(PQgetvalue(r_, Row, Column), nullptr, 10);
}

namespace {

std::string Trimmed(const char *Text) {
    std::string S = Text ? Text : "";
    while (!S.empty() && (S.back() == '\n' || S.back() == ' ')) S.pop_back();
    return S;
}

}  // namespace

std::string Database::Connect(const std::string &Conninfo) {
    Close();
    conninfo_ = Conninfo;
    conn_ = PQconnectdb(Conninfo.c_str());
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        error_ = conn_ ? Trimmed(PQerrorMessage(conn_)) : "out of memory";
        state_.clear();
        Close();
        return error_;
    }
    PQsetClientEncoding(conn_, "UTF8");
    // Notices (an index that already exists ...) are not the user's concern.
    PQsetNoticeProcessor(conn_, [](void *, const char *) {}, nullptr);
    return "";
}

void Database::Close() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
}

bool Database::IsOpen() const {
    return conn_ != nullptr;
}

bool Database::Lost() const {
    return !conn_ || PQstatus(conn_) != CONNECTION_OK;
}

Result Database::Check(pg_result *R) {
    ExecStatusType S = R ? PQresultStatus(R) : PGRES_FATAL_ERROR;
    if (S == PGRES_COMMAND_OK || S == PGRES_TUPLES_OK) return Result(R);
    const char *State = R ? PQresultErrorField(R, PG_DIAG_SQLSTATE) : nullptr;
    state_ = State ? State : "";
    const char *Primary = R ? PQresultErrorField(R, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    error_ = Trimmed(Primary ? Primary : R ? PQresultErrorMessage(R) : PQerrorMessage(conn_));
    if (error_.empty()) error_ = Trimmed(PQerrorMessage(conn_));
    if (R) PQclear(R);
    return Result();
}

Result Database::Exec(const std::string &Sql) {
    if (!conn_) {
        error_ = "not connected";
        state_.clear();
        return Result();
    }
    return Check(PQexec(conn_, Sql.c_str()));
}

Result Database::Params(const std::string &Sql, const std::vector<std::string> &Values) {
    if (!conn_) {
        error_ = "not connected";
        state_.clear();
        return Result();
    }
    std::vector<const char *> P;
    for (const std::string &V : Values) P.push_back(V.c_str());
    return Check(PQexecParams(conn_, Sql.c_str(), static_cast<int>(P.size()), nullptr, P.data(), nullptr, nullptr, 0));
}

bool Database::CopyRows(const std::string &Sql, const std::string &Data) {
    if (!conn_) {
        error_ = "not connected";
        state_.clear();
        return false;
    }
    pg_result *R = PQexec(conn_, ("COPY " + Sql + " FROM STDIN").c_str());
    if (!R || PQresultStatus(R) != PGRES_COPY_IN) {
        Check(R);
        return false;
    }
    PQclear(R);
    bool Sent = true;
    const size_t Chunk = 1 << 20;
    for (size_t At = 0; At < Data.size() && Sent; At += Chunk) {
        size_t N = Data.size() - At < Chunk ? Data.size() - At : Chunk;
        Sent = PQputCopyData(conn_, Data.data() + At, static_cast<int>(N)) == 1;
    }
    if (PQputCopyEnd(conn_, Sent ? nullptr : "the rows could not be sent") != 1) {
        error_ = Trimmed(PQerrorMessage(conn_));
        state_.clear();
        return false;
    }
    bool Ok = true;
    while (pg_result *E = PQgetResult(conn_)) {
        if (PQresultStatus(E) != PGRES_COMMAND_OK) {
            Check(E);
            Ok = false;
        } else {
            PQclear(E);
        }
    }
    return Ok;
}

bool Database::CopyOut(const std::string &Query, const char *Format,
                       const std::function<bool(const char *, size_t)> &Take, const std::string &Refused) {
    if (!conn_) {
        error_ = "not connected";
        state_.clear();
        return false;
    }
    pg_result *R = PQexec(conn_, ("COPY (" + Query + ") TO STDOUT (FORMAT " + Format + ")").c_str());
    if (!R || PQresultStatus(R) != PGRES_COPY_OUT) {
        Check(R);
        return false;
    }
    PQclear(R);
    bool Taken = true, Cancelled = false;
    for (;;) {
        char *Data = nullptr;
        int N = PQgetCopyData(conn_, &Data, 0);
        if (N < 0) break;  // -1: the end (the result follows); -2: an error
        if (Taken) Taken = Take(Data, static_cast<size_t>(N));
        PQfreemem(Data);
        if (!Taken && !Cancelled) {
            Cancelled = true;
            // The rest is drained (libpq has no way to stop a COPY out but
            // to cancel it).
            if (PGcancel *C = PQgetCancel(conn_)) {
                char Why[256];
                PQcancel(C, Why, sizeof Why);
                PQfreeCancel(C);
            }
        }
    }
    bool Ok = true;
    while (pg_result *E = PQgetResult(conn_)) {
        if (PQresultStatus(E) != PGRES_COMMAND_OK) {
            if (Taken) Check(E);
            else PQclear(E);
            Ok = false;
        } else {
            PQclear(E);
        }
    }
    if (!Taken) {
        error_ = Refused;
        state_.clear();
        return false;
    }
    if (Ok && PQstatus(conn_) != CONNECTION_OK) {
        error_ = Trimmed(PQerrorMessage(conn_));
        state_.clear();
        return false;
    }
    return Ok;
}
