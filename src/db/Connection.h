#pragma once

// The connection behind Session: attachment, the single transaction, the prepared-statement
// cache and the queries and datasets that use them. Private to src/db.

#include "db/FirebirdApi.h"
#include "db/NamedParameters.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantrel::db
{

// A column of a statement's output, as described by the server.
struct OutputColumn
{
    std::string alias;
    std::string field;
    unsigned sqlType = 0;
    int subType = 0;
    unsigned length = 0;
    int scale = 0;
    unsigned charSet = 0;
    bool nullable = true;
    unsigned offset = 0;
    unsigned nullOffset = 0;
    FieldType fieldType = FieldType::Text;
    int charLength = 0;
    int storageBytes = 0;
};

// A parameter as the server describes it; used for nulls and for blobs.
struct DescribedParam
{
    unsigned sqlType = 0;
    int subType = 0;
    unsigned length = 0;
    int scale = 0;
    unsigned charSet = 0;
};

// The input message layout for one combination of value types, built once and reused.
struct InputLayout
{
    fb::Ref<Firebird::IMessageMetadata> meta;
    unsigned length = 0;
    std::vector<unsigned> offsets;
    std::vector<unsigned> nullOffsets;
};

struct PreparedStatement
{
    uint64_t serial = 0; // unique for the connection's life, unlike the object's address
    std::string sql;
    std::shared_ptr<const ParsedSql> parsed;
    fb::Ref<Firebird::IStatement> statement;
    unsigned type = 0;
    std::vector<DescribedParam> params;
    fb::Ref<Firebird::IMessageMetadata> outMeta;
    unsigned outLength = 0;
    std::vector<OutputColumn> columns;
    std::unordered_map<std::string, InputLayout> layouts; // by value-type signature
    bool inUse = false;

    bool returnsRows() const;
};

// What the connection tells its queries and datasets before it closes or drops the attachment.
class ConnectionClient
{
public:
    virtual void connectionClosing() noexcept = 0;

protected:
    ~ConnectionClient() = default;
};

class StallWatch;

class Connection
{
public:
    // Held around every call that goes to the server (the outermost one counts): what the stall
    // watch and interruptCall() look at from their own threads.
    class Call
    {
    public:
        explicit Call(Connection& connection);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        // The server was found stalled during this call, which was then abandoned.
        bool stalled() const;

    private:
        Connection& connection_;
        uint64_t serial_ = 0;
    };

    // fb::Call inside a Call: a call abandoned as a stall fails with the stall's own DbError.
    template <typename F> decltype(auto) call(F&& f)
    {
        Call marker(*this);
        try {
            return fb::Call(std::forward<F>(f));
        } catch (const DbError& e) {
            if (marker.stalled())
                throw stallError();
            throw;
        }
    }

    explicit Connection(ConnectionSettings settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const ConnectionSettings& settings() const { return settings_; }
    void setSettings(ConnectionSettings settings);
    bool connected() const { return static_cast<bool>(attachment_); }
    int dialect() const { return dialect_; }

    void connect();
    void commitRetaining();
    void disconnect();
    void reset() noexcept;
    bool ping() noexcept; // false when attached and the server does not answer
    bool interruptCall(bool abandon) noexcept;
    bool inCall() const noexcept { return callSince_.load() != 0; }

    // Reserves the table for protected write in a transaction of its own that never waits: the
    // engine's own lock, held until releaseReservation, or until the attachment ends however it
    // ends. False when another transaction holds the table (a reservation or a write of its own).
    bool tryReserve(const std::string& table);
    void releaseReservation() noexcept;

    Firebird::ThrowStatusWrapper* status() { return status_.get(); }
    Firebird::IStatus* rawStatus() { return status_.raw(); } // for calls whose failure is ignored
    Firebird::IAttachment* attachment();                     // connects first when needed
    Firebird::ITransaction* transaction();                   // connects first when needed

    std::shared_ptr<const ParsedSql> parse(const std::string& sql);
    // A prepared statement for the text, for the caller's exclusive use until handed back.
    PreparedStatement* acquire(const std::string& sql);
    void handBack(PreparedStatement* statement) noexcept;

    StatementTrace* trace = nullptr; // off unless a benchmark sets it

    void addClient(ConnectionClient* client);
    void removeClient(ConnectionClient* client) noexcept;

private:
    friend class StallWatch;
    void closeClients() noexcept;
    // Swaps the attachment under handleMutex_; the old one is released by the caller, outside it.
    fb::Ref<Firebird::IAttachment> exchangeAttachment(Firebird::IAttachment* attachment) noexcept;
    // The watch found the server silent during call `serial`: abandon it.
    void declareStall(uint64_t serial) noexcept;
    DbError stallError() const;
    std::unique_ptr<PreparedStatement> prepare(const std::string& sql);

    ConnectionSettings settings_;
    fb::Status status_;
    fb::Ref<Firebird::IProvider> provider_;
    fb::Ref<Firebird::IAttachment> attachment_;
    fb::Ref<Firebird::ITransaction> transaction_;
    fb::Ref<Firebird::ITransaction> reservation_; // of tryReserve; writes nothing
    int dialect_ = 3;
    uint64_t nextSerial_ = 1;
    std::unordered_map<std::string, std::shared_ptr<const ParsedSql>> parsed_;
    std::unordered_map<std::string, std::vector<std::unique_ptr<PreparedStatement>>> statements_;
    std::vector<ConnectionClient*> clients_;

    // Shared with other threads (the stall watch, the end of the agent).
    mutable std::mutex handleMutex_;    // attachment_ as other threads take it
    std::atomic<int64_t> callSince_{0}; // steady-clock nanoseconds of the call's start; 0: none
    std::atomic<uint64_t> callSerial_{0};
    std::atomic<uint64_t> stalledSerial_{0};
    int callDepth_ = 0; // the connection's own thread only
    std::unique_ptr<StallWatch> watch_;
};

} // namespace vantrel::db
