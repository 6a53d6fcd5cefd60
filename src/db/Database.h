#pragma once

// The agent's way into the desk database: one connection, one transaction that is only ever
// commit-retained, one reusable lookup query and one table dataset per written table.
// Nothing here includes firebird/Interface.h; the Firebird OO API stays inside src/db.

#include "text/DateTime.h"
#include "text/Regional.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::db
{

// Every database failure. The text is Firebird's own message (IUtil::formatStatus) or, for
// failures the layer detects itself, one that names the column and the value.
class DbError : public std::runtime_error
{
public:
    explicit DbError(const std::string& message, intptr_t iscCode = 0, bool stall = false)
        : std::runtime_error(message), iscCode_(iscCode), stall_(stall)
    {
    }
    intptr_t iscCode() const { return iscCode_; }
    // The server stopped answering in the middle of the call: the connection was dropped.
    bool stall() const { return stall_; }

private:
    intptr_t iscCode_;
    bool stall_;
};

// How long the server may leave a call without an answer before the agent asks whether it still
// answers at all, and gives it up when it does not: [database] stall_timeout_s.
inline constexpr int kDefaultStallTimeoutS = 60;

struct ConnectionSettings
{
    std::string databaseName; // a plain path (embedded engine) or host:path (server)
    std::string user = "SYSDBA";
    std::string password; // may be empty (embedded engine as root)
    // A call that has waited this long while a second, short attachment cannot reach the server
    // either is a stall: the call is abandoned with DbError::stall(). 0: never checked.
    int stallTimeoutS = kDefaultStallTimeoutS;
};

// A fixed-point amount kept to 4 decimals (value 12.5 is 125000).
using Currency = vantrel::Currency;

// A value for a parameter or a field: null, text (Windows-1252 bytes), integer, float, amount or date-time.
using Value = std::variant<std::monostate, std::string, int64_t, double, Currency, DateTime>;

enum class FieldType
{
    Text,      // CHAR / VARCHAR
    Integer,   // SMALLINT / INTEGER / BIGINT without scale
    Float,     // FLOAT / DOUBLE PRECISION
    Numeric,   // NUMERIC / DECIMAL with a scale
    Timestamp, // TIMESTAMP
    Date,      // DATE
    Time,      // TIME
    Blob,      // BLOB (read and written whole, bytes unchanged)
};

class Field
{
public:
    Field(std::string name, FieldType type, int charLength, int scale, bool required);
    // storageBytes: size of the column's integer (2, 4 or 8) for Integer and Numeric fields, the range
    // a value must fit; the five-argument form takes 4 for Integer and 8 for Numeric.
    Field(std::string name, FieldType type, int charLength, int scale, bool required, int storageBytes);

    const std::string& name() const { return name_; }
    FieldType type() const { return type_; }
    int charLength() const { return charLength_; } // width in characters for Text, else 0
    int scale() const { return scale_; }           // negative number of decimals for Numeric
    bool required() const { return required_; }
    int storageBytes() const { return storageBytes_; }

    bool isNull() const;
    const Value& value() const { return value_; }
    const Value& oldValue() const { return oldValue_; }

    // The four rules for setting a field:
    //  text into a text field: cut to the width in characters, empty text stores null;
    //  text into a number field: empty stores null, anything that is not a number throws DbError
    //    (float and numeric fields read the regional form: decimal comma, optional sign); text
    //    into a date, time or timestamp field reads the regional date in its four-digit-year form
    //    ("dd/mm/yyyy", optionally a blank and "hh:mm[:ss]"; a time field also takes the time alone);
    //  integer, currency, float or date-time: stored in the field's type;
    //  null: the field becomes null.
    void setText(const std::string& text);
    void setInteger(int64_t value);
    void setFloat(double value);
    void setCurrency(Currency value);
    void setDateTime(const DateTime& value);
    void setNull();

    // null reads as empty; integers in decimal; floats in the regional form without needless decimals
    // ("1234", "12,5"); numerics with their column's decimals ("12,50"); dates "dd/MM/yyyy", with
    // " HH:mm:ss" when the time of day is not midnight; times "HH:mm:ss"; text and blobs as stored.
    std::string asText() const;
    int64_t asInteger() const; // null reads as 0; throws DbError when not a number
    std::optional<DateTime> asDateTime() const;

    // Used by the dataset when a row is read.
    void load(Value v);
    // Used by the dataset: the value becomes the one read (a posted record is the row as stored),
    // or goes back to it (an edit discarded). One copy, into a buffer that is often reused.
    void keepAsRead() { oldValue_ = value_; }
    void revertToRead() { value_ = oldValue_; }

private:
    std::string name_;
    FieldType type_;
    int charLength_;
    int scale_;
    bool required_;
    int storageBytes_;
    Value value_;
    Value oldValue_;
};

class Statement;
class Connection;

// What the connection sends to the server, for measuring the layer's own cost against the bare
// client API (bench/). Off unless set; never used by the agent.
class StatementTrace
{
public:
    virtual ~StatementTrace() = default;
    // A statement run by `source` (a query): its positional text and the value of each '?', in order.
    // A select opens a cursor; anything else is executed.
    virtual void Run(const void* source, const std::string& positionalSql, const std::vector<const Value*>& params,
                     bool select) = 0;
    // The cursor of `source` closed after `rows` rows were fetched (`reachedEnd`: a fetch found no more).
    virtual void CursorClosed(const void* source, int rows, bool reachedEnd) = 0;
    virtual void CommitRetaining() = 0;
};

// The database session: the connection and its single transaction. Attaches on the first statement,
// starts the read-write transaction (read_committed, rec_version, wait) with it; commit points
// are commit-retaining; disconnecting commits. Never rolls back.
class Session
{
public:
    Session();
    explicit Session(ConnectionSettings settings);
    ~Session(); // disconnects (commit) when still connected; never throws
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void setSettings(ConnectionSettings settings); // only while disconnected
    const ConnectionSettings& settings() const;

    bool connected() const;
    void connect();         // attach and start the transaction (done implicitly by the first statement)
    void commitRetaining(); // a commit point: work made permanent, transaction and open datasets kept
    void disconnect();      // close every dataset of the connection, commit, detach
    int dialect() const;    // 3, or the database's own when lower

    // The engine's own lock: the table reserved for protected write by a transaction of its own
    // that never waits and writes nothing. Other connections still read the table; their writes to
    // it wait until the reservation ends. Released by releaseReservation, by disconnect or reset,
    // and by the server when the attachment goes (a process killed, a network gone). False when
    // another transaction holds the table.
    bool tryReserve(const std::string& table);
    void releaseReservation() noexcept;

    // Drop a connection that the server has lost (attachment shut down, network error) so that
    // the next statement attaches again. Datasets are closed; uncommitted work is gone with it.
    void reset();
    // True when the error says the connection itself is gone (not a failing statement).
    static bool IsConnectionLost(const DbError& error);
    // The row an update or delete meant was changed or locked by another transaction that has
    // committed meanwhile (the update waited for it), or the two wait for each other.
    static bool IsUpdateConflict(const DbError& error);
    // An insert met a primary or unique key that another transaction holds.
    static bool IsDuplicateKey(const DbError& error);
    // True when the error says the call was cancelled (interruptCall).
    static bool IsCancelled(const DbError& error);
    // IsConnectionLost, or the attachment no longer answers a ping. A database shut down under the
    // agent can first surface as an unrelated statement error: the remote client reports the failed
    // deferred close of a cursor as "Attempt to reopen an open cursor" (SQL error -502).
    bool IsLost(const DbError& error);

    // From any thread. Cancels the call in progress, if any (a lock wait, say): it fails with
    // "operation was cancelled" and the transaction stays as it was before the statement. With
    // `abandon`, the connection is dropped under the call instead (the only way out when the
    // server itself does not answer): the call fails as a lost connection and uncommitted work
    // is gone with it. False when no call is in progress.
    bool interruptCall(bool abandon) noexcept;
    // From any thread: a call on the server is in progress (attaching included).
    bool inCall() const noexcept;

    Connection& impl();
    void setTrace(StatementTrace* trace); // nullptr: off (the default)

private:
    std::unique_ptr<Connection> impl_;
};

// A query with named parameters (:NAME, :OLD_NAME), as the desk's lookup query and as the select of a dataset.
class Query
{
public:
    explicit Query(Session& db);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    void close();
    void setSql(std::string sql); // closes first
    const std::string& sql() const;
    void setParam(const std::string& name, Value value); // every value from outside arrives here
    void clearParams();
    void open(); // prepare (once per text), bind, execute, fetch the first row
    bool isOpen() const;
    bool isEmpty() const; // the open select returned no row
    bool next();          // move to the following row; false at the end
    bool eof() const;
    int fieldCount() const;
    const Field& field(const std::string& name) const; // case-insensitive; throws DbError when absent
    const Field& field(int index) const;
    int rowCount(); // fetches the rest; only zero versus non-zero matters to the agent

    // Runs a statement that returns no rows (used by tests and by the dataset's posts).
    void execute();

private:
    friend class Dataset;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The update object of a dataset: built from the table name, the fixed field list and the key columns.
// insert: INSERT INTO T (f1, ..., fn) VALUES (:f1, ..., :fn)
// modify: UPDATE T SET f1 = :f1, ..., fn = :fn WHERE k1 = :OLD_k1 AND ...
struct UpdateSql
{
    std::string insertSql;
    std::string modifySql;
    std::string deleteSql;
    std::string refreshSql;
    static UpdateSql For(const std::string& table, const std::vector<std::string>& fields,
                         const std::vector<std::string>& keys);
    static UpdateSql For(const std::string& table, const std::vector<std::string>& fields,
                         const std::vector<std::string>& keys, const std::vector<std::string>& refreshExtra);
};

struct GeneratorLink
{
    std::string field;     // e.g. LB_INDICE
    std::string generator; // e.g. GEN_IDENT_BANCO
    int increment = 1;
};

struct DatasetDefinition
{
    std::string name;                // QRenavam ...
    std::string table;               // LCRENAVAM ...
    std::string selectSql;           // select at start-up
    std::vector<std::string> fields; // the fixed field list, in the order of the insert and modify statements
    std::vector<std::string> keys;   // key columns of modify and delete
    std::optional<GeneratorLink> generator;
    std::vector<std::string> refreshExtra; // columns outside the field list that the refresh statement also reads
};

// A table dataset: a select, a record buffer of the fixed field list, and its update object.
class Dataset
{
public:
    enum class State
    {
        Closed,
        Browse,
        Insert,
        Edit
    };

    Dataset(Session& db, DatasetDefinition definition);
    ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    const DatasetDefinition& definition() const;
    const UpdateSql& updateSql() const;

    void setSelect(std::string sql); // only while closed; throws DbError when open
    const std::string& selectSql() const;
    void setParam(const std::string& name, Value value);

    void open();  // no effect when already open; fetches the first row into the record buffer
    void close(); // discards an unposted record
    bool isOpen() const;
    bool isEmpty() const;
    State state() const;

    void append();                         // start a new record: every field null but the generator-linked one
    void edit();                           // put the first row in edit state; fields keep their read values
    Field& field(const std::string& name); // case-insensitive; throws DbError when not in the field list
    int fieldCount() const;                // the field list's length once the dataset has been opened, else 0
    Field& field(int index);               // in the order of the field list
    void post();                           // insert or modify through the update object; back to Browse
    void cancel();                         // discard an unposted record

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vantrel::db
