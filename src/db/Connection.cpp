/*
 * Keeps one Firebird attachment with a single long-lived transaction, and hands out cached
 * prepared statements on it. The attachment opens on first use: attachment(), transaction() and
 * acquire() go through connect(), which does nothing once attached. Calls to the server run inside
 * a Call, which publishes a start time and a serial number that the StallWatch thread reads. When
 * the watch decides the server is dead it marks that serial and cancels the call, and the thread
 * that was waiting then reports a stall instead of the raw error. On closing, clients and
 * statements go first, then the transactions, then the attachment. Session forwards to Connection
 * and sorts errors by their Firebird code.
 */
#include "db/Connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace vantrel::db
{

using namespace Firebird;

namespace fb
{

IMaster* Master()
{
    static IMaster* const master = fb_get_master_interface();
    return master;
}

IUtil* Util()
{
    static IUtil* const util = Master()->getUtilInterface();
    return util;
}

// Turns a Firebird status into a DbError holding the formatted text, without trailing line breaks,
// and the primary error code. The status vector is a list of tagged values, so the code is in
// errors[1] only when errors[0] is isc_arg_gds; otherwise it is 0, which matches none of the codes
// the Session predicates test.
DbError ToDbError(const FbException& e)
{
    constexpr unsigned kMessageSize = 4096;
    std::array<char, kMessageSize> text{};
    Util()->formatStatus(text.data(), static_cast<unsigned>(text.size()), e.getStatus());
    std::string message(text.data());
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    const intptr_t* errors = e.getStatus()->getErrors();
    const intptr_t code = errors && errors[0] == isc_arg_gds ? errors[1] : 0;
    return DbError(message, code);
}

} // namespace fb

namespace
{

constexpr int kDefaultDialect = 3;
// Limits the number of distinct SQL texts, both in the parse cache and in the statement cache.
// Several statements prepared for one text count once.
constexpr size_t kStatementCacheLimit = 256;
// The connect time-out runs a little past the stall timeout, so that the watch, which tells a
// stall apart, has had its say when it expires.
constexpr int kConnectTimeoutMarginS = 2;

// Bytes per character of Firebird's multi-byte character sets; every other set has one.
unsigned BytesPerChar(unsigned charSet)
{
    switch (charSet) {
    case 3: // UNICODE_FSS
        return 3;
    case 4:  // UTF8
    case 69: // GB18030
        return 4;
    case 5:  // SJIS_0208
    case 6:  // EUCJ_0208
    case 44: // KSC_5601
    case 56: // BIG_5
    case 57: // GB_2312
    case 67: // GBK
    case 68: // CP943C
        return 2;
    default:
        return 1;
    }
}

// Copies one output column's description out of the metadata and derives the field type from it.
// The offsets say where the value and its null flag lie in the row message.
OutputColumn Describe(ThrowStatusWrapper* st, IMessageMetadata* meta, unsigned i)
{
    OutputColumn c;
    c.alias = meta->getAlias(st, i);
    c.field = meta->getField(st, i);
    c.sqlType = meta->getType(st, i);
    c.subType = meta->getSubType(st, i);
    c.length = meta->getLength(st, i);
    c.scale = meta->getScale(st, i);
    c.charSet = meta->getCharSet(st, i);
    c.nullable = meta->isNullable(st, i);
    c.offset = meta->getOffset(st, i);
    c.nullOffset = meta->getNullOffset(st, i);
    switch (c.sqlType) {
    case SQL_TEXT:
    case SQL_VARYING:
        c.fieldType = FieldType::Text;
        // The server gives the length in bytes. A UTF8 column with a length of 40 holds 40 / 4 =
        // 10 characters, while in a single-byte set the same length holds 40.
        c.charLength = static_cast<int>(c.length / BytesPerChar(c.charSet));
        break;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
    case SQL_BOOLEAN:
        // Scaled decimals travel as integers with a negative scale: NUMERIC(9,2) arrives as
        // SQL_LONG with scale -2 and becomes Numeric, while a plain INTEGER has scale 0 and
        // becomes Integer.
        c.fieldType = c.scale < 0 ? FieldType::Numeric : FieldType::Integer;
        c.storageBytes = static_cast<int>(c.length);
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        c.fieldType = FieldType::Float;
        break;
    case SQL_TIMESTAMP:
        c.fieldType = FieldType::Timestamp;
        break;
    case SQL_TYPE_DATE:
        c.fieldType = FieldType::Date;
        break;
    case SQL_TYPE_TIME:
        c.fieldType = FieldType::Time;
        break;
    case SQL_BLOB:
        c.fieldType = FieldType::Blob;
        break;
    default:
        c.fieldType = FieldType::Text; // reading such a column fails with a message naming it
        break;
    }
    return c;
}

// The steady clock does not jump when the system time is set, so differences between two readings
// are true durations. The value is in nanoseconds, and callSince_ uses 0 to mean that no call is
// running.
int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Errors that say the server could not be reached at all (as opposed to an answer that refuses).
bool Unreachable(intptr_t code)
{
    switch (code) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_net_connect_err:
    case isc_net_connect_listen_err:
    case isc_connect_reject:
    case isc_conn_lost:
    case isc_lost_db_connection:
        return true;
    default:
        return false;
    }
}

// The login of the settings into an attachment's parameter block.
void InsertLogin(ThrowStatusWrapper* st, IXpbBuilder* dpb, const ConnectionSettings& settings)
{
    // Empty values are left out of the block altogether instead of being sent as empty strings.
    if (!settings.user.empty())
        dpb->insertString(st, isc_dpb_user_name, settings.user.c_str());
    if (!settings.password.empty())
        dpb->insertString(st, isc_dpb_password, settings.password.c_str());
}

// What a second, short attachment found.
struct ProbeResult
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool answers = false;
};

// Attaches and detaches again, giving the server timeoutS seconds to take the connection; on its own
// thread, which the watch leaves behind when the server keeps it longer than that.
void Probe(const ConnectionSettings& settings, int timeoutS, const std::shared_ptr<ProbeResult>& result)
{
    bool answers = false;
    fb::Status status;
    ThrowStatusWrapper* st = status.get();
    try {
        fb::Ref<IProvider> provider(fb::Master()->getDispatcher());
        fb::Owned<IXpbBuilder> dpb(fb::Util()->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0));
        InsertLogin(st, dpb.get(), settings);
        dpb->insertInt(st, isc_dpb_connect_timeout, timeoutS);
        fb::Ref<IAttachment> probe(
            provider->attachDatabase(st, settings.databaseName.c_str(), dpb->getBufferLength(st), dpb->getBuffer(st)));
        // Set before the detach: once the attach has succeeded the server has shown it is alive,
        // and a failure while detaching no longer changes that.
        answers = true;
        probe->detach(st);
        // A successful detach already gives up the interface, so the holder must not release it a
        // second time.
        probe.forget();
    } catch (const FbException& e) {
        // Any answer counts, a refusal too; only silence or an unreachable server does not.
        const intptr_t* errors = e.getStatus()->getErrors();
        answers = answers || !(errors && errors[0] == isc_arg_gds && Unreachable(errors[1]));
    }
    const std::lock_guard lock(result->mutex);
    result->finished = true;
    result->answers = answers;
    result->done.notify_all();
}

} // namespace

// Watches the connection's calls from a thread of its own. A call that has lasted half the stall
// timeout may be a wait on a row that another transaction holds, which lasts as long as that
// transaction does, or a server that no longer answers (stopped, its host frozen, the packets
// dropped). A second attachment tells them apart: a server that takes it is alive, and the call
// goes on waiting; one that leaves it unanswered for the other half of the timeout is stalled, and
// the call is abandoned.
class StallWatch
{
public:
    // The thread starts in the constructor, so thread_ has to stay the last member: members are
    // initialised in declaration order, and Run() uses the mutex, the condition variable and stop_
    // at once.
    explicit StallWatch(Connection& connection) : connection_(connection), thread_([this] { Run(); }) {}
    // Sets stop_ under the mutex, wakes the thread and joins it. Run() reads the Connection's
    // members, so the join has to finish before those members go away.
    ~StallWatch()
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

private:
    static constexpr std::chrono::milliseconds kTick{250};

    // Wakes every 250 ms and looks at the running call, if there is one. It holds mutex_ except
    // while waiting on wake_ and for the short gaps in ServerAnswers, and checks stop_ again after
    // both.
    void Run()
    {
        std::unique_lock lock(mutex_);
        uint64_t probedSerial = 0;
        int64_t probedAt = 0;
        while (!stop_) {
            wake_.wait_for(lock, kTick);
            if (stop_)
                break;
            const int64_t since = connection_.callSince_.load();
            if (since == 0)
                continue;
            ConnectionSettings settings;
            {
                // The settings are copied under handleMutex_, the lock setSettings() takes to
                // replace them, so a probe never works with a half-replaced set.
                const std::lock_guard handleLock(connection_.handleMutex_);
                settings = connection_.settings_;
            }
            const int timeoutS = settings.stallTimeoutS;
            // A timeout of zero or less turns the check off, even when the watch was started under
            // earlier settings.
            if (timeoutS <= 0)
                continue;
            const uint64_t serial = connection_.callSerial_.load();
            const int64_t half = std::chrono::nanoseconds(std::chrono::seconds(timeoutS)).count() / 2;
            const int64_t now = SteadyNow();
            // With a timeout of 30 s, nothing happens until the call has lasted 15 s. If the probe
            // then finds the server alive, the same call is probed again only 15 s after that
            // probe ended, so a long wait on a locked row costs a short attachment now and then,
            // not one per tick.
            if (now - since < half || (serial == probedSerial && now - probedAt < half))
                continue;
            // The probe gets the other half of the timeout, in whole seconds and at least one: 15
            // s of 30, but 1 s when the timeout is 1.
            const bool answers = ServerAnswers(lock, settings, std::max(1, timeoutS / 2));
            if (stop_)
                break;
            probedSerial = serial;
            probedAt = SteadyNow();
            // The probe took time, and the call may have ended meanwhile or given way to another.
            // The serial must still be the one probed and the call still running, or a healthy
            // later call would be cancelled.
            if (!answers && connection_.callSerial_.load() == serial && connection_.callSince_.load() != 0)
                connection_.declareStall(serial);
        }
    }

    // A probe on its own thread; waits for it at most timeoutS seconds (and a moment for the
    // client's own time-out), and never past the end of the watch.
    bool ServerAnswers(std::unique_lock<std::mutex>& lock, const ConnectionSettings& settings, int timeoutS)
    {
        auto result = std::make_shared<ProbeResult>();
        // Detached because an attach to a dead server cannot be broken off from here; the watch
        // just stops waiting for it.
        std::thread(Probe, settings, timeoutS, result).detach();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS) + kTick;
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            {
                std::unique_lock probeLock(result->mutex);
                if (result->done.wait_for(probeLock, kTick, [&] { return result->finished; }))
                    return result->answers;
            }
            // Letting go of the mutex for a moment on each round is what allows the destructor to
            // set stop_. Without it, destroying the watch would have to wait for the whole probe.
            lock.unlock();
            lock.lock();
        }
        // Also returned when the watch is being stopped, where it says nothing about the server;
        // Run() checks stop_ before it uses the answer.
        return false;
    }

    Connection& connection_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

bool PreparedStatement::returnsRows() const
{
    return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

Connection::Connection(ConnectionSettings settings) : settings_(std::move(settings)) {}

// A destructor must not throw, so when the orderly disconnect fails, reset() drops the handles
// without asking the server. The orderly way commits the open transaction.
Connection::~Connection()
{
    try {
        disconnect();
    } catch (...) {
        reset();
    }
}

// Refused while connected, as the open attachment was made with the old settings; call
// disconnect() or reset() first.
void Connection::setSettings(ConnectionSettings settings)
{
    if (connected())
        throw DbError("The database settings cannot change while it is connected");
    const std::lock_guard lock(handleMutex_); // the stall watch reads them
    settings_ = std::move(settings);
}

void Connection::connect()
{
    if (attachment_)
        return;
    if (settings_.databaseName.empty())
        throw DbError("No database name is set");
    // Started before the attach so that the attach itself is watched too. A watch that already
    // exists is kept on a reconnect.
    if (!watch_ && settings_.stallTimeoutS > 0)
        watch_ = std::make_unique<StallWatch>(*this);
    const Call call(*this);
    ThrowStatusWrapper* st = status();
    try {
        if (!provider_)
            provider_.reset(fb::Master()->getDispatcher());
        fb::Owned<IXpbBuilder> dpb(fb::Util()->getXpbBuilder(st, IXpbBuilder::DPB, nullptr, 0));
        InsertLogin(st, dpb.get(), settings_);
        dpb->insertString(st, isc_dpb_lc_ctype, fb::kCharsetWin1252Name);
        dpb->insertInt(st, isc_dpb_sql_dialect, kDefaultDialect);
        // A server that takes the connection but never answers it is given up on like a stalled call.
        if (settings_.stallTimeoutS > 0)
            dpb->insertInt(st, isc_dpb_connect_timeout, settings_.stallTimeoutS + kConnectTimeoutMarginS);
        // During the attach attachment_ is still null, so the watch can mark the call as stalled
        // but cannot cancel it. With a timeout of 30 s the mark comes shortly after 30 s and the
        // client's own time-out at 32 s; the error raised then is reported as a stall.
        exchangeAttachment(provider_->attachDatabase(st, settings_.databaseName.c_str(), dpb->getBufferLength(st),
                                                     dpb->getBuffer(st)));
    } catch (const FbException& e) {
        if (call.stalled())
            throw stallError();
        DbError error = fb::ToDbError(e);
        // The database name is added only when Firebird's text lacks it. The error code is carried
        // over, so Session's predicates judge the new error like the old one.
        if (std::string(error.what()).find(settings_.databaseName) == std::string::npos)
            throw DbError("Não foi possível abrir o banco de dados " + settings_.databaseName + ": " + error.what(),
                          error.iscCode());
        throw error;
    }

    try {
        // Dialect 3 unless the database's own is lower.
        const unsigned char items[] = {isc_info_db_sql_dialect, isc_info_end};
        std::array<unsigned char, 32> info{};
        attachment_->getInfo(st, sizeof items, items, static_cast<unsigned>(info.size()), info.data());
        dialect_ = kDefaultDialect;
        if (info[0] == isc_info_db_sql_dialect) {
            // The reply is an item byte, a two-byte length with the low byte first, then the value
            // in the same byte order. A length of 1, 0 followed by a value byte of 1 gives dialect
            // 1. At most four bytes are read, which is what an int holds.
            const unsigned length = info[1] | (info[2] << 8);
            int value = 0;
            for (unsigned k = 0; k < length && k < 4; ++k)
                value |= info[3 + k] << (8 * k);
            if (value > 0 && value < kDefaultDialect)
                dialect_ = value;
        }

        fb::Owned<IXpbBuilder> tpb(fb::Util()->getXpbBuilder(st, IXpbBuilder::TPB, nullptr, 0));
        tpb->insertTag(st, isc_tpb_read_committed);
        tpb->insertTag(st, isc_tpb_rec_version);
        // With wait, a statement that meets a row changed by another open transaction blocks until
        // that one ends, instead of failing at once. This is the long but healthy wait that
        // StallWatch has to tell from a dead server.
        tpb->insertTag(st, isc_tpb_wait);
        tpb->insertTag(st, isc_tpb_write);
        transaction_.reset(attachment_->startTransaction(st, tpb->getBufferLength(st), tpb->getBuffer(st)));
    } catch (const FbException& e) {
        DbError error = call.stalled() ? stallError() : fb::ToDbError(e);
        // Without this the attachment would stay set with no transaction, and the next connect()
        // would return early, taking it for a finished connection.
        reset();
        throw error;
    }
}

// Commits and keeps the same transaction open, so transaction_ and the statements prepared with it
// stay usable. Unlike acquire() it does not connect on demand, since a new connection would have
// nothing to commit.
void Connection::commitRetaining()
{
    if (!transaction_)
        throw DbError("The database is not connected: there is no transaction to commit");
    if (trace)
        trace->CommitRetaining();
    call([&] { transaction_->commitRetaining(status()); });
}

// The orderly end: it commits the work and detaches. If the commit or the detach throws, the
// handles after that point are still held, and the caller needs reset() to drop them.
void Connection::disconnect()
{
    if (!attachment_)
        return;
    closeClients();
    statements_.clear();
    releaseReservation();
    if (transaction_) {
        call([&] { transaction_->commit(status()); });
        // Commit and detach use up their interface when they succeed, so the holders forget the
        // pointer instead of releasing it again. This line is not reached when the commit throws.
        transaction_.forget();
    }
    call([&] { attachment_->detach(status()); });
    exchangeAttachment(nullptr).forget();
}

void Connection::reset() noexcept
{
    closeClients();
    // Releasing without detaching: the handles belong to a connection the server no longer has.
    statements_.clear();
    reservation_.reset();
    transaction_.reset();
    exchangeAttachment(nullptr);
    dialect_ = kDefaultDialect;
}

// Takes a table lock by starting a second transaction that reserves the table for protected
// writing; the lock lasts as long as that transaction. It returns false when another transaction
// stands in the way and throws on any other error. While a reservation is held it returns true
// without looking at the table name.
bool Connection::tryReserve(const std::string& table)
{
    if (reservation_)
        return true;
    connect();
    const Call call(*this);
    ThrowStatusWrapper* st = status();
    try {
        fb::Owned<IXpbBuilder> tpb(fb::Util()->getXpbBuilder(st, IXpbBuilder::TPB, nullptr, 0));
        tpb->insertTag(st, isc_tpb_read_committed);
        tpb->insertTag(st, isc_tpb_rec_version);
        // No waiting here, unlike the main transaction: a table held by someone else has to come
        // back at once as a lock conflict, which becomes false below.
        tpb->insertTag(st, isc_tpb_nowait);
        tpb->insertTag(st, isc_tpb_write);
        tpb->insertString(st, isc_tpb_lock_write, table.c_str());
        tpb->insertTag(st, isc_tpb_protected);
        reservation_.reset(attachment_->startTransaction(st, tpb->getBufferLength(st), tpb->getBuffer(st)));
        return true;
    } catch (const FbException& e) {
        if (call.stalled())
            throw stallError();
        DbError error = fb::ToDbError(e);
        if (error.iscCode() == isc_lock_conflict)
            return false;
        throw error;
    }
}

void Connection::releaseReservation() noexcept
{
    if (!reservation_)
        return;
    // It wrote nothing: ending it only lets the lock go. Should the server not answer, the handle
    // is dropped all the same and the engine ends the transaction with the attachment.
    const Call call(*this);
    CheckStatusWrapper quiet(rawStatus());
    reservation_->commit(&quiet);
    if (quiet.isEmpty())
        reservation_.forget();
    else
        reservation_.reset();
}

// True without an attachment, because nothing can have been lost then. The local status wrapper
// collects an error instead of throwing it, as noexcept requires.
bool Connection::ping() noexcept
{
    if (!attachment_)
        return true;
    const Call call(*this);
    CheckStatusWrapper quiet(rawStatus());
    attachment_->ping(&quiet);
    return quiet.isEmpty();
}

// Swaps the handle under the mutex and returns the old one. The caller drops it after the lock is
// released, so a slow release does not hold up interruptCall() or the watch.
fb::Ref<IAttachment> Connection::exchangeAttachment(IAttachment* attachment) noexcept
{
    fb::Ref<IAttachment> fresh(attachment);
    const std::lock_guard lock(handleMutex_);
    std::swap(fresh, attachment_);
    return fresh;
}

// Meant for a thread other than the one in the call. It returns false when no call is running;
// with abandon the connection is aborted, without it only the running operation is cancelled.
bool Connection::interruptCall(bool abandon) noexcept
{
    if (!inCall())
        return false;
    IAttachment* attachment = nullptr;
    {
        const std::lock_guard lock(handleMutex_);
        attachment = attachment_.get();
        if (attachment)
            attachment->addRef();
    }
    // Still attaching: there is nothing to cancel yet, and the connect time-out ends the wait.
    if (!attachment)
        return true;
    fb::Status status;
    CheckStatusWrapper quiet(status.raw());
    attachment->cancelOperation(&quiet, abandon ? fb_cancel_abort : fb_cancel_raise);
    attachment->release();
    return true;
}

// The serial is stored before the cancel: the waiting thread can fail the moment the cancel lands,
// and it must already find its call marked.
void Connection::declareStall(uint64_t serial) noexcept
{
    stalledSerial_.store(serial);
    interruptCall(true);
}

// Carries a network read error code, so IsConnectionLost() also counts it as a lost connection.
DbError Connection::stallError() const
{
    return DbError("O servidor do banco de dados não responde há " + std::to_string(settings_.stallTimeoutS) + " s (" +
                       settings_.databaseName + "): a conexão foi desfeita e será refeita no próximo ciclo",
                   isc_net_read_err, true);
}

// Only the outermost Call stamps the time and takes a new serial. A nested one shares the outer
// serial, so the clock covers the whole operation and a stall is seen at both levels.
Connection::Call::Call(Connection& connection) : connection_(connection)
{
    if (connection_.callDepth_++ == 0) {
        serial_ = connection_.callSerial_.fetch_add(1) + 1;
        connection_.callSince_.store(SteadyNow());
    } else {
        serial_ = connection_.callSerial_.load();
    }
}

Connection::Call::~Call()
{
    if (--connection_.callDepth_ == 0)
        connection_.callSince_.store(0);
}

bool Connection::Call::stalled() const
{
    return connection_.stalledSerial_.load() == serial_;
}

IAttachment* Connection::attachment()
{
    connect();
    return attachment_.get();
}

ITransaction* Connection::transaction()
{
    connect();
    return transaction_.get();
}

// When the cache is full it is emptied whole. Prepared statements hold their own shared_ptr to the
// parsed text, so they are not affected.
std::shared_ptr<const ParsedSql> Connection::parse(const std::string& sql)
{
    auto it = parsed_.find(sql);
    if (it == parsed_.end()) {
        if (parsed_.size() >= kStatementCacheLimit)
            parsed_.clear();
        it = parsed_.emplace(sql, std::make_shared<const ParsedSql>(ParseNamedParameters(sql))).first;
    }
    return it->second;
}

// Returns an idle statement for this text, or prepares another when all of them are busy, so the
// same SQL can be open twice at once. The Connection keeps ownership; the pointer goes back
// through handBack() and is void after disconnect() or reset().
PreparedStatement* Connection::acquire(const std::string& sql)
{
    connect();
    auto found = statements_.find(sql);
    if (found != statements_.end()) {
        for (auto& statement : found->second) {
            if (!statement->inUse) {
                statement->inUse = true;
                return statement.get();
            }
        }
    }
    if (found == statements_.end() && statements_.size() >= kStatementCacheLimit) {
        // Texts built on the fly would grow the cache without end: drop the idle statements.
        for (auto it = statements_.begin(); it != statements_.end();) {
            auto& list = it->second;
            // Only idle statements go, since callers hold plain pointers to the busy ones. If all
            // are busy, the cache grows past its limit.
            list.erase(std::remove_if(list.begin(), list.end(), [](const auto& s) { return !s->inUse; }), list.end());
            it = list.empty() ? statements_.erase(it) : std::next(it);
        }
    }
    auto prepared = prepare(sql);
    prepared->inUse = true;
    PreparedStatement* result = prepared.get();
    statements_[sql].push_back(std::move(prepared));
    return result;
}

void Connection::handBack(PreparedStatement* statement) noexcept
{
    if (statement)
        statement->inUse = false;
}

// Prepares the text with its named parameters replaced by positional ones, and reads the input and
// output descriptions once, so that reuse from the cache needs no further describing.
std::unique_ptr<PreparedStatement> Connection::prepare(const std::string& sql)
{
    auto ps = std::make_unique<PreparedStatement>();
    ps->serial = nextSerial_++;
    ps->sql = sql;
    ps->parsed = parse(sql);
    ThrowStatusWrapper* st = status();
    call([&] {
        ps->statement.reset(attachment_->prepare(st, transaction_.get(), 0, ps->parsed->positional.c_str(),
                                                 static_cast<unsigned>(dialect_),
                                                 IStatement::PREPARE_PREFETCH_METADATA));
        ps->type = ps->statement->getType(st);
        fb::Ref<IMessageMetadata> in(ps->statement->getInputMetadata(st));
        const unsigned inCount = in->getCount(st);
        ps->params.resize(inCount);
        for (unsigned i = 0; i < inCount; ++i) {
            DescribedParam& p = ps->params[i];
            p.sqlType = in->getType(st, i);
            p.subType = in->getSubType(st, i);
            p.length = in->getLength(st, i);
            p.scale = in->getScale(st, i);
            p.charSet = in->getCharSet(st, i);
        }
        ps->outMeta.reset(ps->statement->getOutputMetadata(st));
        ps->outLength = ps->outMeta->getMessageLength(st);
        const unsigned outCount = ps->outMeta->getCount(st);
        ps->columns.reserve(outCount);
        for (unsigned i = 0; i < outCount; ++i)
            ps->columns.push_back(Describe(st, ps->outMeta.get(), i));
    });
    // The server's parameter count must match the names found in the text; otherwise values could
    // not be assigned by name. The new statement is freed as the error leaves.
    if (ps->params.size() != ps->parsed->nameOfPosition.size())
        throw DbError("Only named parameters (:NAME) are supported: " + sql);
    return ps;
}

void Connection::addClient(ConnectionClient* client)
{
    clients_.push_back(client);
}

void Connection::removeClient(ConnectionClient* client) noexcept
{
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void Connection::closeClients() noexcept
{
    // Works on a copy because a client may remove itself while being told, which would upset a
    // loop over clients_ itself.
    const auto clients = clients_;
    for (ConnectionClient* client : clients)
        client->connectionClosing();
}

// ---- Session ----

Session::Session() : Session(ConnectionSettings{}) {}

Session::Session(ConnectionSettings settings) : impl_(std::make_unique<Connection>(std::move(settings))) {}

Session::~Session() = default; // the connection disconnects (commit) on its own

void Session::setSettings(ConnectionSettings settings)
{
    impl_->setSettings(std::move(settings));
}

const ConnectionSettings& Session::settings() const
{
    return impl_->settings();
}

bool Session::connected() const
{
    return impl_->connected();
}

void Session::connect()
{
    impl_->connect();
}

void Session::commitRetaining()
{
    impl_->commitRetaining();
}

void Session::disconnect()
{
    impl_->disconnect();
}

bool Session::tryReserve(const std::string& table)
{
    return impl_->tryReserve(table);
}

void Session::releaseReservation() noexcept
{
    impl_->releaseReservation();
}

int Session::dialect() const
{
    return impl_->dialect();
}

void Session::reset()
{
    impl_->reset();
}

bool Session::IsConnectionLost(const DbError& error)
{
    switch (error.iscCode()) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_net_connect_err:
    case isc_lost_db_connection:
    case isc_conn_lost:
    case isc_shutdown:
    case isc_shutinprog:
    case isc_att_shutdown:
    case isc_bad_db_handle:
        return true;
    default:
        return false;
    }
}

bool Session::IsUpdateConflict(const DbError& error)
{
    // Firebird 3 reports the conflict as a deadlock whose detail is the update conflict.
    return error.iscCode() == isc_deadlock || error.iscCode() == isc_update_conflict;
}

bool Session::IsDuplicateKey(const DbError& error)
{
    return error.iscCode() == isc_unique_key_violation || error.iscCode() == isc_no_dup;
}

bool Session::IsCancelled(const DbError& error)
{
    return error.iscCode() == isc_cancelled;
}

// The checks run from cheap to costly: a stall or a telling code settles it, and only an unclear
// error causes a ping. That also avoids a further call to a server just found to be silent.
bool Session::IsLost(const DbError& error)
{
    return error.stall() || IsConnectionLost(error) || !impl_->ping();
}

bool Session::interruptCall(bool abandon) noexcept
{
    return impl_->interruptCall(abandon);
}

bool Session::inCall() const noexcept
{
    return impl_->inCall();
}

Connection& Session::impl()
{
    return *impl_;
}

void Session::setTrace(StatementTrace* trace)
{
    impl_->trace = trace;
}

} // namespace vantrel::db
