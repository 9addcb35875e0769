/*
 * connection.h - the way to the database: what --database names, checked,
 * and one libpq connection.
 *
 *   DatabaseConninfo   --database (a connection URI, key=value pairs, or a
 *                      service name of pg_service.conf) as libpq conninfo;
 *                      "" and the conninfo, or the reason it is refused (it
 *                      does not parse; it holds a password, which belongs in
 *                      ~/.pgpass or PGPASSFILE, never on a command line)
 *   Database           one connection: Connect ("" or libpq's reason),
 *                      Exec/Params (the result, or nullptr with Error() set),
 *                      CopyRows (COPY ... FROM STDIN with rows in text form),
 *                      CopyOut (COPY (query) TO STDOUT, streamed)
 *   CopyField          a value escaped for COPY's text form
 *
 * TLS, passwords, timeouts: as libpq reads them from the conninfo and its
 * environment (sslmode, PGPASSFILE, PGSSLMODE, connect_timeout ...).
 */
#ifndef RECORDS_DB_CONNECTION_H
#define RECORDS_DB_CONNECTION_H

#include <functional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

std::string DatabaseConninfo(const std::string &Argument, std::string &Conninfo);

// Appends Value to Row as COPY's text form writes a field (no separator).
void CopyField(std::string &Row, const std::string &Value);

class Result {
  public:
    explicit Result(pg_result *R = nullptr) : r_(R) {}
    Result(Result &&Other) noexcept : r_(Other.r_) { Other.r_ = nullptr; }
    Result &operator=(Result &&Other) noexcept;
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    ~Result();
    explicit operator bool() const { return r_ != nullptr; }
    int Rows() const;
    bool IsNull(int Row, int Column) const;
    std::string Text(int Row, int Column) const;
    long long Number(int Row, int Column) const;
    // The rows a command inserted or changed.
    long long Affected() const;

  private:
    pg_result *r_;
};

class Database {
  public:
    Database() = default;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;
    ~Database() { Close(); }
    std::string Connect(const std::string &Conninfo);
    void Close();
    bool IsOpen() const;
    // The result of a command that succeeded, else an empty Result and
    // Error()/ErrorState() say why (ErrorState: the SQLSTATE, "" when the
    // connection itself failed).
    Result Exec(const std::string &Sql);
    Result Params(const std::string &Sql, const std::vector<std::string> &Values);
    // COPY Sql FROM STDIN with Data (rows in COPY's text form); false with Error().
    bool CopyRows(const std::string &Sql, const std::string &Data);
    // COPY (Query) TO STDOUT in Format ("binary", "text"): each message the
    // server sends (in binary, the header first, then one row each) handed
    // to Take as it comes; Take's false stops the reading. False with
    // Error() (the database's reason, or Take's Refused).
    bool CopyOut(const std::string &Query, const char *Format, const std::function<bool(const char *, size_t)> &Take,
                 const std::string &Refused = "the database sent a row that cannot be read");
    // The conninfo of the last Connect (another connection to the same
    // database).
    const std::string &Conninfo() const { return conninfo_; }
    const std::string &Error() const { return error_; }
    const std::string &ErrorState() const { return state_; }
    // The connection is gone (the server went away, the network dropped).
    bool Lost() const;

  private:
    Result Check(pg_result *R);
    pg_conn *conn_ = nullptr;
    std::string conninfo_, error_, state_;
};

#endif
