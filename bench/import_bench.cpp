// One ficha's full import through our layer, next to a replay of exactly the same SQL through the
// Firebird OO API by hand.
//
// Each round: (1) our import of a realistic ficha answer (values, pendencies, bank guides, group
// mode) as a poll cycle runs it: main datasets opened, the ten table steps, datasets closed; timed.
// (2) The same import again, untimed, with the connection's statement trace on: every statement's
// positional text, the value of each '?', the rows fetched from each cursor, the commit points.
// (3) That trace replayed on a second attachment of the same database: each distinct text prepared
// once, bound from the captured values with input metadata built once per value-type signature,
// executed or opened and fetched for the same number of rows (blob columns of fetched rows read,
// blob parameters written), commitRetaining where ours committed; timed. Both attach before timing.
// The figure is the ratio of the medians, ours / replay.
//
// Output: a table, then "RESULT <name> <value>" lines for scripts/bench.

#include "import/DeskDatabase.h"
#include "import/FichaImport.h"
#include "service/AnswerIndex.h"
#include "simservice/SampleFichas.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <firebird/Interface.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace vantrel;
using Firebird::IStatus;
using Firebird::ThrowStatusWrapper;

constexpr int kSampleWithGuides = 1002; // values, pendencies and bank guides
constexpr int kWarmUpImports = 3;       // the first import inserts; later ones update, as a re-offer does
// An odd count gives the median a true middle sample: 41 / 2 is index 20 of the sorted times, with
// 20 rounds on either side of it.
constexpr int kRounds = 41;
// Firebird's character set id for WIN1252, the set the replay's attachment also names, so that
// text parameters are declared in the encoding of the connection.
constexpr unsigned kCharsetWin1252 = 53;
// Size of each blob write and of the read buffer. A blob segment's length must fit in 16 bits, so
// this cannot grow past 65535.
constexpr unsigned kBlobChunk = 32768;
// Only printed beside the measured ratio; a run that misses the goal still returns 0.
constexpr double kGoalRatio = 1.15;

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in round order. The vector must not be
// empty; with an even count the upper of the two middle values is returned.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ---- the trace ----

struct TracedCall
{
    enum class Kind
    {
        Execute,
        Open,
        Close,
        Commit
    } kind;
    int source = 0; // which query (cursors of several queries interleave)
    // Empty for Close and Commit entries, which carry no statement of their own; a Close finds its
    // statement through source.
    std::string sql;
    std::vector<db::Value> params;
    // Set on Close entries only. The count is not known until the cursor closes, so the matching
    // Open entry holds 0.
    int rows = 0;
    // Whether the import fetched past the last row. The replay then makes one fetch more than
    // rows: 3 rows with the end reached become 4 fetchNext calls.
    bool reachedEnd = false;
};

// Turns the trace callbacks of one import into a flat list of calls, in the order they arrived,
// which Replay::Run can walk without any of the import's objects.
class Recorder : public db::StatementTrace
{
public:
    std::vector<TracedCall> calls;

    void Run(const void* source, const std::string& sql, const std::vector<const db::Value*>& params,
             bool select) override
    {
        TracedCall call{
            select ? TracedCall::Kind::Open : TracedCall::Kind::Execute, SourceId(source), sql, {}, 0, false};
        // The values are copied, not their pointers kept, because the list is replayed after the
        // import that owned them has finished.
        for (const db::Value* value : params)
            call.params.push_back(*value);
        calls.push_back(std::move(call));
    }
    void CursorClosed(const void* source, int rows, bool reachedEnd) override
    {
        calls.push_back({TracedCall::Kind::Close, SourceId(source), {}, {}, rows, reachedEnd});
    }
    void CommitRetaining() override { calls.push_back({TracedCall::Kind::Commit, 0, {}, {}, 0, false}); }

private:
    // Numbers query objects by first appearance: the first address gets 0, the next 1, and a known
    // address gets its earlier number back, since emplace leaves an existing entry alone. Clearing
    // calls between rounds does not reset these numbers.
    int SourceId(const void* source)
    {
        const auto [it, added] = ids_.emplace(source, static_cast<int>(ids_.size()));
        return it->second;
    }
    std::map<const void*, int> ids_;
};

// ---- the replay, Firebird OO API only ----

template <typename T> void Put(unsigned char* p, const T& v)
{
    // The target is a computed offset in a byte buffer, so the value is copied bytewise instead of
    // being stored through a cast pointer.
    std::memcpy(p, &v, sizeof v);
}

class Replay
{
public:
    // Attaches and starts the one transaction that all replays share. Every call reports through
    // st_, which throws on an error status, so a failure leaves by exception and no return value
    // needs checking.
    explicit Replay(const std::string& database)
        : master_(Firebird::fb_get_master_interface()), util_(master_->getUtilInterface()),
          rawStatus_(master_->getStatus()), st_(rawStatus_)
    {
        provider_ = master_->getDispatcher();
        Firebird::IXpbBuilder* dpb = util_->getXpbBuilder(&st_, Firebird::IXpbBuilder::DPB, nullptr, 0);
        dpb->insertString(&st_, isc_dpb_user_name, "SYSDBA");
        dpb->insertString(&st_, isc_dpb_lc_ctype, "WIN1252");
        dpb->insertInt(&st_, isc_dpb_sql_dialect, 3);
        attachment_ =
            provider_->attachDatabase(&st_, database.c_str(), dpb->getBufferLength(&st_), dpb->getBuffer(&st_));
        dpb->dispose();
        Firebird::IXpbBuilder* tpb = util_->getXpbBuilder(&st_, Firebird::IXpbBuilder::TPB, nullptr, 0);
        // Read committed lets this long-lived transaction see what the desk's connection commits
        // between rounds. A snapshot would keep showing the data as it stood at the start, and
        // updates of rows changed since would conflict.
        tpb->insertTag(&st_, isc_tpb_read_committed);
        tpb->insertTag(&st_, isc_tpb_rec_version);
        tpb->insertTag(&st_, isc_tpb_wait);
        tpb->insertTag(&st_, isc_tpb_write);
        transaction_ = attachment_->startTransaction(&st_, tpb->getBufferLength(&st_), tpb->getBuffer(&st_));
        tpb->dispose();
    }

    // Releases from the inside out: metadata and statements first, then the transaction, the
    // attachment and the provider. The raw status goes last because st_ wraps it and every call
    // before it reports there.
    ~Replay()
    {
        for (auto& [sql, s] : statements_) {
            for (auto& [signature, layout] : s.layouts)
                layout.meta->release();
            s.outMeta->release();
            s.inMeta->release();
            s.statement->free(&st_);
        }
        transaction_->commit(&st_);
        attachment_->detach(&st_);
        provider_->release();
        rawStatus_->dispose();
    }

    // Prepares what the trace needs (once), so that the timed runs only bind, execute and commit.
    void Prepare(const std::vector<TracedCall>& calls)
    {
        for (const TracedCall& call : calls) {
            if (call.kind == TracedCall::Kind::Execute || call.kind == TracedCall::Kind::Open)
                StatementFor(call.sql);
        }
    }

    void Run(const std::vector<TracedCall>& calls)
    {
        for (const TracedCall& call : calls) {
            switch (call.kind) {
            case TracedCall::Kind::Execute: {
                Statement& s = StatementFor(call.sql);
                Firebird::IMessageMetadata* in = Bind(s, call.params);
                // A statement can return a row without a cursor, as INSERT ... RETURNING does, and
                // then needs an output buffer. For the others outLength is 0 and no output is
                // passed.
                if (s.outLength > 0) {
                    out_.resize(s.outLength);
                    s.statement->execute(&st_, transaction_, in, in_.data(), s.outMeta, out_.data());
                } else {
                    s.statement->execute(&st_, transaction_, in, in_.data(), nullptr, nullptr);
                }
                break;
            }
            case TracedCall::Kind::Open: {
                Statement& s = StatementFor(call.sql);
                Firebird::IMessageMetadata* in = Bind(s, call.params);
                if (const auto open = cursors_.find(call.source); open != cursors_.end())
                    open->second->close(&st_); // ours dropped it without a trace; so do we
                cursors_[call.source] = s.statement->openCursor(&st_, transaction_, in, in_.data(), s.outMeta, 0);
                // The pointer stays valid while further texts are prepared, because inserting into
                // a std::map does not move its elements.
                cursorStatements_[call.source] = &s;
                break;
            }
            case TracedCall::Kind::Close: {
                Firebird::IResultSet* cursor = cursors_[call.source];
                Statement& s = *cursorStatements_[call.source];
                out_.resize(s.outLength);
                // All of a cursor's rows are fetched here, at its close, since the trace gives the
                // count only at this point. Where cursors interleave, the fetches come in a
                // different order from the import's, but their number is the same.
                for (int row = 0; row < call.rows; ++row) {
                    cursor->fetchNext(&st_, out_.data());
                    ReadBlobs(s);
                }
                if (call.reachedEnd)
                    cursor->fetchNext(&st_, out_.data());
                cursor->close(&st_);
                // A successful close also releases the cursor object, so the entry must go;
                // otherwise the next Open for this source would find it and close it a second
                // time.
                cursors_.erase(call.source);
                break;
            }
            case TracedCall::Kind::Commit:
                transaction_->commitRetaining(&st_);
                break;
            }
        }
    }

private:
    struct Layout
    {
        // Owned by the cached layout and released in Replay's destructor, not after each
        // execution.
        Firebird::IMessageMetadata* meta = nullptr;
        unsigned length = 0;
        std::vector<unsigned> offsets;
        std::vector<unsigned> nullOffsets;
    };
    struct Statement
    {
        Firebird::IStatement* statement = nullptr;
        Firebird::IMessageMetadata* inMeta = nullptr;
        Firebird::IMessageMetadata* outMeta = nullptr;
        unsigned outLength = 0;
        std::vector<unsigned> blobColumns; // offsets of blob columns in the output, with their null offsets
        std::vector<unsigned> blobNulls;
        std::map<std::string, Layout> layouts;
    };

    // Looks up a statement by its full text and prepares it on first sight. The returned reference
    // points into the map and remains good for the life of the Replay.
    Statement& StatementFor(const std::string& sql)
    {
        auto found = statements_.find(sql);
        if (found != statements_.end())
            return found->second;
        Statement s;
        // The length 0 says the text is null-terminated, and 3 is the SQL dialect, the same as in
        // the attachment's parameters. Prefetching brings the metadata read just below along with
        // the prepare.
        s.statement = attachment_->prepare(&st_, transaction_, 0, sql.c_str(), 3,
                                           Firebird::IStatement::PREPARE_PREFETCH_METADATA);
        s.inMeta = s.statement->getInputMetadata(&st_);
        s.outMeta = s.statement->getOutputMetadata(&st_);
        const unsigned outCount = s.outMeta->getCount(&st_);
        // Zero marks a statement without output columns, which is what Run tests before it passes
        // an output buffer.
        s.outLength = outCount > 0 ? s.outMeta->getMessageLength(&st_) : 0;
        for (unsigned i = 0; i < outCount; ++i) {
            if (s.outMeta->getType(&st_, i) == SQL_BLOB) {
                s.blobColumns.push_back(s.outMeta->getOffset(&st_, i));
                s.blobNulls.push_back(s.outMeta->getNullOffset(&st_, i));
            }
        }
        return statements_.emplace(sql, std::move(s)).first->second;
    }

    bool IsBlobParam(Statement& s, unsigned i) { return s.inMeta->getType(&st_, i) == SQL_BLOB; }

    // The message for the values' own types (the server converts them to the parameters'), built
    // once per combination of types and text widths, as any careful hand-written client would.
    Firebird::IMessageMetadata* Bind(Statement& s, const std::vector<db::Value>& params)
    {
        if (params.empty()) {
            in_.clear();
            return nullptr;
        }
        // One digit per value gives its type: 0 null, 1 text, 2 integer, 3 double, 4 currency, 5
        // timestamp. Text outside blobs adds its width and a semicolon, which keeps the next digit
        // apart from the width. An integer, "ABC" for a 10-byte parameter and a null give
        // "2110;0".
        std::string signature;
        for (unsigned i = 0; i < params.size(); ++i) {
            const db::Value& v = params[i];
            signature += static_cast<char>('0' + v.index());
            if (v.index() == 1 && !IsBlobParam(s, i)) {
                // Short texts share the parameter's described width: 3 and 8 bytes in a 10-byte
                // parameter use one layout, while 12 bytes get a layout of their own and are not
                // cut here.
                const unsigned described = s.inMeta->getLength(&st_, i);
                const auto length = static_cast<unsigned>(std::get<std::string>(v).size());
                signature += std::to_string(std::max(described, length)) + ";";
            }
        }
        // Prepare builds no layouts, so the first execution with a new signature pays for one
        // inside the timed run; later ones only look it up.
        auto found = s.layouts.find(signature);
        if (found == s.layouts.end()) {
            Firebird::IMetadataBuilder* builder =
                master_->getMetadataBuilder(&st_, static_cast<unsigned>(params.size()));
            for (unsigned i = 0; i < params.size(); ++i) {
                const db::Value& v = params[i];
                switch (v.index()) {
                case 0:
                    // A null has no type of its own, so the parameter's is used. The low bit marks
                    // the field as nullable, without which the null indicator would not count.
                    builder->setType(&st_, i, s.inMeta->getType(&st_, i) | 1);
                    builder->setSubType(&st_, i, s.inMeta->getSubType(&st_, i));
                    builder->setLength(&st_, i, s.inMeta->getLength(&st_, i));
                    builder->setScale(&st_, i, s.inMeta->getScale(&st_, i));
                    builder->setCharSet(&st_, i, s.inMeta->getCharSet(&st_, i));
                    break;
                case 1:
                    if (IsBlobParam(s, i)) {
                        builder->setType(&st_, i, SQL_BLOB | 1);
                        builder->setSubType(&st_, i, s.inMeta->getSubType(&st_, i));
                        builder->setCharSet(&st_, i, s.inMeta->getCharSet(&st_, i));
                    } else {
                        const unsigned described = s.inMeta->getLength(&st_, i);
                        const auto length = static_cast<unsigned>(std::get<std::string>(v).size());
                        builder->setType(&st_, i, SQL_VARYING | 1);
                        // Must follow the same rule as the width in the signature, or a cached
                        // layout could be too narrow for a text that maps to it. The 1 keeps the
                        // field from having no width at all.
                        builder->setLength(&st_, i, std::max({described, length, 1u}));
                        builder->setCharSet(&st_, i, kCharsetWin1252);
                    }
                    break;
                case 2:
                    builder->setType(&st_, i, SQL_INT64 | 1);
                    builder->setScale(&st_, i, 0);
                    break;
                case 3:
                    builder->setType(&st_, i, SQL_DOUBLE | 1);
                    break;
                case 4:
                    builder->setType(&st_, i, SQL_INT64 | 1);
                    // Currency is sent as its scaled integer with four decimal places: 12.5
                    // travels as 125000 with scale -4.
                    builder->setScale(&st_, i, -4);
                    break;
                case 5:
                    builder->setType(&st_, i, SQL_TIMESTAMP | 1);
                    break;
                }
            }
            Layout layout;
            layout.meta = builder->getMetadata(&st_);
            builder->release();
            layout.length = layout.meta->getMessageLength(&st_);
            for (unsigned i = 0; i < params.size(); ++i) {
                layout.offsets.push_back(layout.meta->getOffset(&st_, i));
                layout.nullOffsets.push_back(layout.meta->getNullOffset(&st_, i));
            }
            found = s.layouts.emplace(signature, std::move(layout)).first;
        }
        const Layout& layout = found->second;
        // One buffer serves every statement, so the caller must execute before the next Bind.
        // Refilling it with zeros also clears what the previous message left, including the data
        // part of nulls.
        in_.assign(layout.length, 0);
        for (unsigned i = 0; i < params.size(); ++i) {
            const db::Value& v = params[i];
            unsigned char* data = in_.data() + layout.offsets[i];
            // The indicator is a 16-bit value beside the data: -1 for null, 0 for a value that is
            // present.
            Put<short>(in_.data() + layout.nullOffsets[i], v.index() == 0 ? -1 : 0);
            switch (v.index()) {
            case 1: {
                const std::string& text = std::get<std::string>(v);
                if (IsBlobParam(s, i)) {
                    // The message holds only the blob's id, so the blob is written in full before
                    // the statement runs.
                    Put(data, WriteBlob(text, s.inMeta->getSubType(&st_, i)));
                } else {
                    // A varying field is a 2-byte length followed by the bytes: "ABC" is stored as
                    // 3 and then three bytes. The copy fits because the layout is at least as wide
                    // as the text.
                    Put(data, static_cast<unsigned short>(text.size()));
                    std::memcpy(data + sizeof(unsigned short), text.data(), text.size());
                }
                break;
            }
            case 2:
                Put(data, static_cast<ISC_INT64>(std::get<int64_t>(v)));
                break;
            case 3:
                Put(data, std::get<double>(v));
                break;
            case 4:
                Put(data, static_cast<ISC_INT64>(std::get<db::Currency>(v).scaled));
                break;
            case 5: {
                const DateTime& d = std::get<DateTime>(v);
                ISC_TIMESTAMP ts;
                ts.timestamp_date = util_->encodeDate(static_cast<unsigned>(d.year), static_cast<unsigned>(d.month),
                                                      static_cast<unsigned>(d.day));
                // The fraction is passed on unscaled, so it has to be in the ten-thousandths of a
                // second that encodeTime takes.
                ts.timestamp_time =
                    util_->encodeTime(static_cast<unsigned>(d.hour), static_cast<unsigned>(d.minute),
                                      static_cast<unsigned>(d.second), static_cast<unsigned>(d.fraction));
                Put(data, ts);
                break;
            }
            default:
                break;
            }
        }
        return layout.meta;
    }

    ISC_QUAD WriteBlob(const std::string& bytes, int subType)
    {
        std::vector<unsigned char> bpb;
        // Source and target name the same subtype, so no conversion between subtypes is asked for.
        // Each is a 2-byte value, low byte first: subtype 1 is written as 1, 0. Subtype 0 goes
        // without a parameter block.
        if (subType != 0) {
            const auto low = static_cast<unsigned char>(subType & 0xFF);
            const auto high = static_cast<unsigned char>((subType >> 8) & 0xFF);
            bpb = {isc_bpb_version1, isc_bpb_source_type, 2, low, high, isc_bpb_target_type, 2, low, high};
        }
        ISC_QUAD id{};
        Firebird::IBlob* blob =
            attachment_->createBlob(&st_, transaction_, &id, static_cast<unsigned>(bpb.size()), bpb.data());
        // 70000 bytes go out as segments of 32768, 32768 and 4464. An empty text writes no segment
        // and yields an empty blob, not a null.
        for (size_t at = 0; at < bytes.size(); at += kBlobChunk) {
            const size_t length = std::min<size_t>(kBlobChunk, bytes.size() - at);
            blob->putSegment(&st_, static_cast<unsigned>(length), bytes.data() + at);
        }
        blob->close(&st_);
        return id;
    }

    // Works on the row that is in out_ at the moment, so it has to run after each fetch and before
    // the next one overwrites the ids.
    void ReadBlobs(const Statement& s)
    {
        for (size_t b = 0; b < s.blobColumns.size(); ++b) {
            short isNull = 0;
            std::memcpy(&isNull, out_.data() + s.blobNulls[b], sizeof isNull);
            if (isNull)
                continue;
            ISC_QUAD id;
            std::memcpy(&id, out_.data() + s.blobColumns[b], sizeof id);
            Firebird::IBlob* blob = attachment_->openBlob(&st_, transaction_, &id, 0, nullptr);
            blobBuffer_.resize(kBlobChunk);
            for (;;) {
                unsigned length = 0;
                const int rc = blob->getSegment(&st_, kBlobChunk, blobBuffer_.data(), &length);
                // RESULT_SEGMENT means the segment was longer than the buffer and more of it
                // follows, so reading goes on. Any other result, such as the end of the data,
                // stops it. The bytes are dropped; only the reading matters.
                if (rc != IStatus::RESULT_OK && rc != IStatus::RESULT_SEGMENT)
                    break;
            }
            blob->close(&st_);
        }
    }

    // The first four members are initialised in this order, each from an earlier one: the master
    // gives the utilities and the status, and the wrapper takes the status. Reordering the
    // declarations would use them before they are set.
    Firebird::IMaster* master_;
    Firebird::IUtil* util_;
    IStatus* rawStatus_;
    ThrowStatusWrapper st_;
    Firebird::IProvider* provider_ = nullptr;
    Firebird::IAttachment* attachment_ = nullptr;
    Firebird::ITransaction* transaction_ = nullptr;
    std::map<std::string, Statement> statements_;
    std::map<int, Firebird::IResultSet*> cursors_;
    std::map<int, Statement*> cursorStatements_;
    std::vector<unsigned char> in_;
    std::vector<unsigned char> out_;
    std::vector<char> blobBuffer_;
};

std::string FichaAnswer()
{
    std::string text;
    // Only the first pair spells out its type; the element type of the list is deduced from it,
    // and the bare braces that follow convert to it.
    for (const auto& [name, value] : {std::pair<const char*, const char*>{"CODIGO_TR", "250"},
                                      {"SSP", "00123"},
                                      {"CPF_CNPJ", "12.345.678/0001-99"},
                                      {"CODIGO_RETORNO", "000"},
                                      {"LRFICHA", "1002"}})
        text += Key(name) + "=" + value + "\r\n";
    return NormalizeLineBreaks(text + sim::SampleFicha(kSampleWithGuides));
}

// The timed and the traced import both run through here, so the trace covers the same steps as the
// time it is compared with.
void ImportOnce(db::DeskDatabase& desk, import::FichaImporter& importer, const std::string& ficha,
                const AnswerIndex& poll)
{
    desk.OpenMainDatasets();
    importer.ReadProcessRecordValues(ficha);
    importer.ReadVehicleOwnerValues(ficha);
    importer.ReadItemCounts(ficha);
    // The 1 is the ficha's position in the poll answer, where Measure puts LRFICHA under index 1.
    importer.WriteProcessRecord(poll, 1);
    importer.ImportValues();
    importer.ImportPendencies();
    importer.ImportBankGuides();
    importer.ImportVehicle();
    importer.ImportOwner();
    importer.AppendAccessHistory();
    desk.CloseCycleDatasets();
}

} // namespace

int Measure();

int main()
{
    try {
        // Measure's objects are destroyed before a handler prints, so the attachments and the
        // temporary directory are given up on failure too. FbException does not derive from
        // std::exception and needs a handler of its own.
        return Measure();
    } catch (const Firebird::FbException& e) {
        char text[1024];
        Firebird::fb_get_master_interface()->getUtilInterface()->formatStatus(text, sizeof text, e.getStatus());
        std::fprintf(stderr, "import_bench: %s\n", text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "import_bench: %s\n", e.what());
    }
    return 1;
}

int Measure()
{
    // Declared first and so destroyed last, after the replay has detached from the database file
    // inside it.
    test::TempDir dir;
    test::TestDatabase database(dir / "DESK.FDB");
    test::SeedCompany(database);
    test::WriteFileBytes(dir / "grupo_dravo.cfg", ""); // group mode: bank guides and the long history line
    const std::string ficha = FichaAnswer();
    const AnswerIndex poll(Key("CODIGO_TR") + "=200\r\n" + Key("QUANTIDADE_PROC") + "=1\r\n" +
                           IndexedKey("LRFICHA", 1) + "=1002\r\n");

    db::DeskDatabase desk(database.settings());
    desk.session.connect(); // the first attach loads the engine: not timed
    import::FichaImporter importer(desk, dir / "grupo_dravo.cfg");
    for (int i = 0; i < kWarmUpImports; ++i)
        ImportOnce(desk, importer, ficha, poll);

    Replay replay(database.path().string());
    Recorder recorder;
    std::vector<double> ours;
    std::vector<double> replayed;
    size_t statements = 0;
    size_t commits = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        // Timed with no trace set. The recording happens in a second import, so the cost of
        // copying texts and values enters neither figure.
        ImportOnce(desk, importer, ficha, poll);
        ours.push_back(MillisecondsSince(start));

        // Without this the list would grow by one import each round, and the replay would run all
        // of them against the time of a single one.
        recorder.calls.clear();
        desk.session.setTrace(&recorder);
        ImportOnce(desk, importer, ficha, poll);
        desk.session.setTrace(nullptr);
        // Kept outside the clock. From the second round on, it normally finds every text already
        // prepared.
        replay.Prepare(recorder.calls);

        const auto replayStart = Clock::now();
        replay.Run(recorder.calls);
        replayed.push_back(MillisecondsSince(replayStart));

        // Overwritten each round, so the printed counts are those of the last one. An Open counts
        // as a statement; its Close does not.
        statements = static_cast<size_t>(std::count_if(recorder.calls.begin(), recorder.calls.end(), [](const auto& c) {
            return c.kind == TracedCall::Kind::Execute || c.kind == TracedCall::Kind::Open;
        }));
        commits = static_cast<size_t>(std::count_if(recorder.calls.begin(), recorder.calls.end(),
                                                    [](const auto& c) { return c.kind == TracedCall::Kind::Commit; }));
    }
    desk.Shutdown();

    const double oursMs = Median(ours);
    const double replayMs = Median(replayed);
    // Above 1 the import is slower than the bare replay: 2.30 ms against 2.00 ms gives 1.15, just
    // within the goal.
    const double ratio = oursMs / replayMs;
    std::printf("one ficha's import (group mode, values, pendencies, guides): %zu statements, %zu commit points, "
                "%d rounds\n",
                statements, commits, kRounds);
    std::printf("  ours   median %8.3f ms  (min %.3f)\n", oursMs, *std::min_element(ours.begin(), ours.end()));
    std::printf("  replay median %8.3f ms  (min %.3f)\n", replayMs,
                *std::min_element(replayed.begin(), replayed.end()));
    std::printf("  ratio ours/replay %.3f (goal <= %.2f)\n", ratio, kGoalRatio);
    std::printf("RESULT import_ours_ms %.3f\nRESULT import_replay_ms %.3f\nRESULT import_ratio %.3f\n", oursMs,
                replayMs, ratio);
    return 0;
}
