/*
 * Gives the tests their desk databases, a direct way to read and change them, and small file and
 * process helpers. A database is a copy of a template built from the schema; seeding, queries and
 * desk sessions then go through an Attachment, one connection with one transaction. Changes last
 * only once that transaction is committed; when something throws before that, the destructor rolls
 * back. Firebird errors arrive as FbException and leave as db::DbError. Interface pointers sit in
 * small owners that differ in how Firebird frees the object.
 */
#include "support/TestSupport.h"

#include "support/ChildProcess.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <firebird/Interface.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// The checks here read the database through an attachment of their own, straight over the OO API,
// so that what the agent's layer wrote is judged by a path that does not share its code.

namespace vantrel::test
{

namespace fs = std::filesystem;
using namespace Firebird;

namespace
{

constexpr unsigned kSqlDialect = 3;
constexpr unsigned kStatusTextSize = 2048;
constexpr unsigned kBlobChunk = 32768;
constexpr std::chrono::minutes kCreateTimeout{2};

IMaster* Master()
{
    static IMaster* master = fb_get_master_interface();
    return master;
}

fs::path TestRoot()
{
    fs::path root(VANTREL_TEST_TMP);
    fs::create_directories(root);
    return root;
}

// mkdtemp replaces the six X characters in the string's own buffer and creates the folder, so
// pattern holds the real name afterwards and parallel processes never share a folder.
fs::path MakeUniqueDir(const std::string& prefix)
{
    std::string pattern = (TestRoot() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a folder under " + TestRoot().string() + ": " + std::strerror(errno));
    return fs::path(pattern);
}

// Makes an SQL string literal, in which an apostrophe is written twice: D'AGUA becomes 'D''AGUA'.
std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// The schema is created once and kept under test-tmp, named after the content of the schema and
// of the script, so every test process of a build copies the same file and a changed schema makes
// a new one. It is written under a temporary name and renamed, so parallel processes never see half
// a file.
fs::path TemplatePath()
{
    static std::once_flag once;
    static fs::path path;
    // When the lambda throws, the flag stays unset and the next caller tries again.
    std::call_once(once, [] {
        const fs::path script = fs::path(VANTREL_SOURCE_DIR) / "tools" / "create-desk-db";
        const std::string key = ReadFileBytes(VANTREL_SCHEMA_SQL) + ReadFileBytes(script);
        char name[64];
        std::snprintf(name, sizeof name, "desk-template-%016zx.fdb", std::hash<std::string>{}(key));
        const fs::path dir = TestRoot() / "templates";
        fs::create_directories(dir);
        const fs::path target = dir / name;
        if (!fs::exists(target)) {
            // Two processes may both find no template and both build one. Each works in its own
            // folder, and the later rename replaces the earlier file with one built from the same
            // inputs. Both paths lie under TestRoot because rename cannot cross file systems.
            const fs::path work = MakeUniqueDir("template");
            const fs::path fresh = work / "desk.fdb";
            const CommandResult created =
                RunCommand({script.string(), fresh.string()}, {std::string("ISQL=") + VANTREL_ISQL}, kCreateTimeout);
            if (created.exitCode != 0) {
                fs::remove_all(work);
                throw std::runtime_error("tools/create-desk-db failed with status " + std::to_string(created.exitCode) +
                                         ": " + created.output);
            }
            fs::rename(fresh, target);
            fs::remove_all(work);
        }
        path = target;
    });
    return path;
}

// raw must stay declared before wrapper, which is initialised from it. The wrapper throws
// FbException when a call reports an error, which is why most calls here test no status
// themselves.
struct StatusHolder
{
    IStatus* raw = Master()->getStatus();
    ThrowStatusWrapper wrapper{raw};
    ~StatusHolder() { raw->dispose(); }
};

// Owns one reference to a counted Firebird interface. take() gives the pointer up without
// releasing it: commit, rollback, detach and close release the interface themselves when they
// succeed, and a second release would touch a freed object.
template <typename T> struct Ref
{
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* ptr) : p(ptr) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref()
    {
        if (p)
            p->release();
    }
    T* operator->() const { return p; }
    T* get() const { return p; }
    T* take()
    {
        T* r = p;
        p = nullptr;
        return r;
    }
};

// For interfaces that Firebird frees with dispose() instead of counting references, such as the
// parameter block builders.
template <typename T> struct Disposed
{
    T* p = nullptr;
    explicit Disposed(T* ptr) : p(ptr) {}
    Disposed(const Disposed&) = delete;
    Disposed& operator=(const Disposed&) = delete;
    ~Disposed()
    {
        if (p)
            p->dispose();
    }
    T* operator->() const { return p; }
};

// The text covers the whole status vector, cut to the buffer. The code is the value after a
// leading isc_arg_gds tag, or 0 when the vector starts with something else.
[[noreturn]] void Rethrow(const FbException& e)
{
    char text[kStatusTextSize];
    Master()->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
    const intptr_t* errors = e.getStatus()->getErrors();
    throw db::DbError(text, errors[0] == isc_arg_gds ? errors[1] : 0);
}

} // namespace

// An attachment with one read-committed transaction, committed by finish() (or ended by end());
// anything unfinished is dropped.
class Attachment
{
public:
    Attachment(const db::ConnectionSettings& settings, bool readOnly, bool waitForLocks = false)
    {
        try {
            Disposed<IXpbBuilder> dpb(
                Master()->getUtilInterface()->getXpbBuilder(&status_.wrapper, IXpbBuilder::DPB, nullptr, 0));
            dpb->insertString(&status_.wrapper, isc_dpb_user_name, settings.user.c_str());
            if (!settings.password.empty())
                dpb->insertString(&status_.wrapper, isc_dpb_password, settings.password.c_str());
            // Text travels in this character set: strings read back hold WIN1252 bytes, not UTF-8,
            // and SQL passed in has to use the same encoding.
            dpb->insertString(&status_.wrapper, isc_dpb_lc_ctype, "WIN1252");
            Ref<IProvider> provider(Master()->getDispatcher());
            att_.p = provider->attachDatabase(&status_.wrapper, settings.databaseName.c_str(),
                                              dpb->getBufferLength(&status_.wrapper), dpb->getBuffer(&status_.wrapper));
            Disposed<IXpbBuilder> tpb(
                Master()->getUtilInterface()->getXpbBuilder(&status_.wrapper, IXpbBuilder::TPB, nullptr, 0));
            // Each statement sees what others have committed by then. With rec_version, a row that
            // another transaction is changing is read in its last committed version, so a plain
            // read does not fail on it.
            tpb->insertTag(&status_.wrapper, isc_tpb_read_committed);
            tpb->insertTag(&status_.wrapper, isc_tpb_rec_version);
            // The checks do not wait: a row that the code under test holds locked fails at once
            // instead of hanging. The desk's own session waits, as the desk system does.
            tpb->insertTag(&status_.wrapper, waitForLocks ? isc_tpb_wait : isc_tpb_nowait);
            tpb->insertTag(&status_.wrapper, readOnly ? isc_tpb_read : isc_tpb_write);
            tra_.p = att_->startTransaction(&status_.wrapper, tpb->getBufferLength(&status_.wrapper),
                                            tpb->getBuffer(&status_.wrapper));
        } catch (const FbException& e) {
            Rethrow(e);
        }
    }

    // The transaction has to end before its attachment is detached. CheckStatusWrapper records
    // errors instead of throwing, since no exception may leave a destructor. Only a call that
    // succeeded has released its interface; otherwise the Ref member still does.
    ~Attachment()
    {
        if (tra_.get()) {
            CheckStatusWrapper quiet(status_.raw);
            tra_->rollback(&quiet);
            if (quiet.isEmpty())
                tra_.take();
        }
        if (att_.get()) {
            CheckStatusWrapper quiet(status_.raw);
            att_->detach(&quiet);
            if (quiet.isEmpty())
                att_.take();
        }
    }

    void execute(const std::string& sql)
    {
        try {
            att_->execute(&status_.wrapper, tra_.get(), 0, sql.c_str(), kSqlDialect, nullptr, nullptr, nullptr,
                          nullptr);
        } catch (const FbException& e) {
            Rethrow(e);
        }
    }

    // Every row's first column, rendered as the header describes.
    std::vector<std::string> firstColumn(const std::string& select, size_t maxRows)
    {
        std::vector<std::string> rows;
        try {
            Ref<IStatement> stmt(att_->prepare(&status_.wrapper, tra_.get(), 0, select.c_str(), kSqlDialect,
                                               IStatement::PREPARE_PREFETCH_METADATA));
            Ref<IMessageMetadata> meta(stmt->getOutputMetadata(&status_.wrapper));
            if (meta->getCount(&status_.wrapper) == 0)
                throw std::runtime_error("statement returns no columns: " + select);
            std::vector<unsigned char> buffer(meta->getMessageLength(&status_.wrapper));
            Ref<IResultSet> rs(stmt->openCursor(&status_.wrapper, tra_.get(), nullptr, nullptr, meta.get(), 0));
            // The limit is tested before the fetch, so a maxRows of 1 fetches one row at most. The
            // next fetch overwrites the buffer, which is why render copies the value out.
            while (rows.size() < maxRows && rs->fetchNext(&status_.wrapper, buffer.data()) == IStatus::RESULT_OK)
                rows.push_back(render(meta.get(), buffer.data()));
            rs->close(&status_.wrapper);
            rs.take();
        } catch (const FbException& e) {
            Rethrow(e);
        }
        return rows;
    }

    // Commits or rolls back the transaction; the attachment stays until the destructor.
    void end(bool commit)
    {
        // tra_ is emptied only after success, so a failed commit is still rolled back by the
        // destructor. No new transaction is started: statements have to come before this call.
        try {
            if (commit)
                tra_->commit(&status_.wrapper);
            else
                tra_->rollback(&status_.wrapper);
            tra_.take();
        } catch (const FbException& e) {
            Rethrow(e);
        }
    }

    // Unlike the destructor, this reports a failed commit. Each pointer is given up right after
    // its own call succeeds, so if detach fails, the destructor tries only the detach again.
    void finish()
    {
        try {
            tra_->commit(&status_.wrapper);
            tra_.take();
            att_->detach(&status_.wrapper);
            att_.take();
        } catch (const FbException& e) {
            Rethrow(e);
        }
    }

private:
    std::string render(IMessageMetadata* meta, const unsigned char* row)
    {
        auto& st = status_.wrapper;
        // The null flag has to be read first, as the value bytes mean nothing when it is set.
        if (*reinterpret_cast<const short*>(row + meta->getNullOffset(&st, 0)))
            return "<null>";
        const unsigned char* data = row + meta->getOffset(&st, 0);
        const int scale = meta->getScale(&st, 0);
        int64_t integer = 0;
        switch (meta->getType(&st, 0)) {
        case SQL_TEXT:
            // CHAR values arrive padded with blanks to their full length, and the padding is kept.
            return std::string(reinterpret_cast<const char*>(data), meta->getLength(&st, 0));
        case SQL_VARYING: {
            const auto len = *reinterpret_cast<const unsigned short*>(data);
            return std::string(reinterpret_cast<const char*>(data + sizeof(unsigned short)), len);
        }
        case SQL_SHORT:
            integer = *reinterpret_cast<const ISC_SHORT*>(data);
            break;
        case SQL_LONG:
            integer = *reinterpret_cast<const ISC_LONG*>(data);
            break;
        case SQL_INT64:
            integer = *reinterpret_cast<const ISC_INT64*>(data);
            break;
        case SQL_BOOLEAN:
            return *data ? "true" : "false";
        case SQL_FLOAT:
            return renderDouble(*reinterpret_cast<const float*>(data));
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return renderDouble(*reinterpret_cast<const double*>(data));
        case SQL_TYPE_DATE:
            return renderDate(*reinterpret_cast<const ISC_DATE*>(data));
        case SQL_TYPE_TIME:
            return renderTime(*reinterpret_cast<const ISC_TIME*>(data));
        case SQL_TIMESTAMP: {
            const auto* ts = reinterpret_cast<const ISC_TIMESTAMP*>(data);
            return renderDate(ts->timestamp_date) + " " + renderTime(ts->timestamp_time);
        }
        case SQL_BLOB:
            return readBlob(*reinterpret_cast<const ISC_QUAD*>(data));
        default:
            throw std::runtime_error("column type not rendered by the test support");
        }
        if (scale >= 0)
            return std::to_string(integer);
        // Exact numerics arrive as integers with a negative scale. With scale -2, 1234 becomes
        // 12.34, while 5 is first padded to 005 and becomes 0.05. Negating as unsigned also covers
        // the smallest int64_t, whose magnitude has no signed form.
        const bool negative = integer < 0;
        std::string digits =
            std::to_string(negative ? -static_cast<uint64_t>(integer) : static_cast<uint64_t>(integer));
        const size_t decimals = static_cast<size_t>(-scale);
        if (digits.size() <= decimals)
            digits.insert(0, decimals - digits.size() + 1, '0');
        digits.insert(digits.size() - decimals, ".");
        return (negative ? "-" : "") + digits;
    }

    // Without a precision, std::to_chars writes the shortest text that reads back as the same
    // double, whatever the locale. A FLOAT is widened first, so 0.1 in such a column shows as
    // 0.10000000149011612.
    static std::string renderDouble(double v)
    {
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, v);
        return std::string(buf, res.ptr);
    }

    // ISC_DATE counts days from 17 November 1858, as the modified Julian day does, so it needs no
    // conversion first.
    static std::string renderDate(ISC_DATE date)
    {
        int y = 0, m = 0, d = 0;
        FromModifiedJulianDay(date, y, m, d);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        return buf;
    }

    // ISC_TIME counts ten-thousandths of a second since midnight: 378052500 is 37805 seconds and a
    // fraction of 2500, shown as 10:30:05.2500. A zero fraction is left out.
    static std::string renderTime(ISC_TIME time)
    {
        constexpr unsigned kFractionsPerSecond = 10000;
        const unsigned seconds = time / kFractionsPerSecond;
        const unsigned fraction = time % kFractionsPerSecond;
        char buf[32];
        if (fraction)
            std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%04u", seconds / 3600, seconds / 60 % 60, seconds % 60,
                          fraction);
        else
            std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
        return buf;
    }

    std::string readBlob(ISC_QUAD id)
    {
        std::string bytes;
        Ref<IBlob> blob(att_->openBlob(&status_.wrapper, tra_.get(), &id, 0, nullptr));
        std::vector<char> chunk(kBlobChunk);
        for (;;) {
            unsigned got = 0;
            const int rc = blob->getSegment(&status_.wrapper, static_cast<unsigned>(chunk.size()), chunk.data(), &got);
            // RESULT_SEGMENT means the segment is longer than the chunk and its rest comes with
            // the next call, so its bytes count too. Segments are joined with nothing between
            // them.
            if (rc != IStatus::RESULT_OK && rc != IStatus::RESULT_SEGMENT)
                break;
            bytes.append(chunk.data(), got);
        }
        blob->close(&status_.wrapper);
        blob.take();
        return bytes;
    }

    // Members are destroyed in reverse order: the transaction goes before the attachment, and the
    // status object both use goes last.
    StatusHolder status_;
    Ref<IAttachment> att_;
    Ref<ITransaction> tra_;
};

TempDir::TempDir() : path_(MakeUniqueDir("dir")) {}

TempDir::~TempDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

db::ConnectionSettings DeskSettings(const std::string& name, const std::string& password)
{
    db::ConnectionSettings s;
    s.databaseName = name;
    s.user = "SYSDBA";
    s.password = password;
    return s;
}

// Returns the statements without running them, so they can seed a new database or go to an
// existing one. The second store's name ends in three blanks.
std::vector<std::string> CompanyRows(const std::string& ssp, const std::string& cpfCnpj)
{
    return {
        "INSERT INTO CDEMPRESA (EMCPF_CNPJ, EMREGISTROSSP, EMNOME) VALUES (" + Quote(cpfCnpj) + ", " + Quote(ssp) +
            ", 'DESPACHANTE MODELO LTDA')",
        "INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (1, 'CENTRO')",
        "INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (2, 'ZONA SUL   ')",
        "INSERT INTO CDULTIMO (ULPROPRIETARIO) VALUES (0)",
    };
}

void CreateDeskDatabase(const fs::path& file, const std::vector<std::string>& seed)
{
    fs::copy_file(TemplatePath(), file, fs::copy_options::overwrite_existing);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    // The seed runs in one transaction, so a statement that fails throws and leaves none of the
    // seed rows behind.
    if (!seed.empty()) {
        Attachment session(DeskSettings(file.string()), false);
        for (const auto& sql : seed)
            session.execute(sql);
        session.finish();
    }
}

void DeskAccess::exec(const std::vector<std::string>& statements) const
{
    Attachment session(settings_, false);
    for (const auto& sql : statements)
        session.execute(sql);
    session.finish();
}

// Each call opens its own read-only transaction, so it sees only what the code under test has
// committed.
std::vector<std::string> DeskAccess::column(const std::string& select) const
{
    Attachment session(settings_, true);
    auto rows = session.firstColumn(select, SIZE_MAX);
    session.finish();
    return rows;
}

std::string DeskAccess::scalar(const std::string& select) const
{
    Attachment session(settings_, true);
    auto rows = session.firstColumn(select, 1);
    session.finish();
    return rows.empty() ? "<none>" : rows.front();
}

long DeskAccess::count(const std::string& table) const
{
    return std::stol(scalar("SELECT COUNT(*) FROM " + table));
}

// Without a path the database gets a folder of its own, which goes with it; with a path only the
// file is deleted at the end. absolute() gives even a bare file name a parent folder.
TestDatabase::TestDatabase(const fs::path& file)
{
    if (file.empty()) {
        ownedDir_ = MakeUniqueDir("db");
        path_ = ownedDir_ / "desk.fdb";
    } else {
        path_ = fs::absolute(file);
        fs::create_directories(path_.parent_path());
    }
    CreateDeskDatabase(path_);
    settings_ = DeskSettings(path_.string());
}

TestDatabase::~TestDatabase()
{
    std::error_code ignored;
    fs::remove(path_, ignored);
    if (!ownedDir_.empty())
        fs::remove_all(ownedDir_, ignored);
}

// Writable and waiting for locks, unlike DeskAccess. The transaction stays open across execute()
// calls, so the rows it changed stay locked until end() or destruction.
DeskSession::DeskSession(const db::ConnectionSettings& settings)
    : attachment_(std::make_unique<Attachment>(settings, false, true))
{
}

DeskSession::~DeskSession() = default;

void DeskSession::execute(const std::string& sql)
{
    attachment_->execute(sql);
}

void DeskSession::end(bool commit)
{
    attachment_->end(commit);
}

void SeedCompany(const TestDatabase& db, const std::string& ssp, const std::string& cpfCnpj)
{
    db.exec(CompanyRows(ssp, cpfCnpj));
}

// The search resumes one character after each hit, so overlapping matches count: aa occurs twice
// in aaa.
int Occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::string ReadFileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFileBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The flush is checked as well, since a full disk may show only when the stream's buffer is
    // written out.
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// Returns the shell's exit status, 127 when it finds no such command, or -1 when the shell was
// ended by a signal or could not be started.
int System(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace vantrel::test
