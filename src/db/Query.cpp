/*
 * Runs statements through Firebird's OO API and turns rows into Field values. Query is a thin
 * front over Query::Impl, which holds the statement, the cursor, the parameter values and the two
 * message buffers. setSql comes first, then setParam for each name, then open for statements that
 * return rows or execute for the others. bind describes the values in a signature, finds or builds
 * the matching layout and fills the input buffer; fetch and loadRow carry each row from the output
 * buffer into the fields. The connection lends the statement and is told when it is no longer
 * needed.
 */
#include "db/QueryImpl.h"

#include <algorithm>
#include <cstring>

namespace vantrel::db
{

using namespace Firebird;

namespace
{

constexpr unsigned kTextBucketMin = 32;
constexpr unsigned kMaxVarcharBytes = 32765;
constexpr unsigned kBlobSegment = 32768;
constexpr int64_t kCurrencyUnit = 10000;
constexpr int kCurrencyScale = -4;
// ISC_TIME counts ten-thousandths of a second since midnight, the same unit as DateTime's
// fraction.
constexpr unsigned kFractionsPerSecond = 10000;
constexpr unsigned kSecondsPerDay = 86400;

// Letters of a layout signature, one for each position. A text letter is followed by its capacity
// and a semicolon, so an integer, a text of capacity 32 and a null give "IT32;N".
constexpr char kSigNull = 'N';
constexpr char kSigText = 'T';
constexpr char kSigBlob = 'B';
constexpr char kSigInteger = 'I';
constexpr char kSigCurrency = 'C';
constexpr char kSigDouble = 'D';
constexpr char kSigTimestamp = 'S';

// The declared capacity of a text parameter. A text parameter the server describes as text keeps
// that width while the value fits (so one layout serves every value); elsewhere the capacity is the
// length rounded up to a power of two, so a statement meets only a few layouts however the values'
// lengths vary. A value longer than the text column is declared at its own length, so that Firebird's
// truncation error quotes the real length.
unsigned TextCapacity(size_t length, const DescribedParam& described)
{
    const bool describedText = described.sqlType == SQL_VARYING || described.sqlType == SQL_TEXT;
    if (describedText && length <= described.length)
        return std::max(described.length, 1u);
    if (describedText)
        return static_cast<unsigned>(length);
    // Length 5 gives 32, 100 gives 128, and 20000 doubles up to 32768, which the final minimum
    // brings down to 32765.
    unsigned capacity = kTextBucketMin;
    while (capacity < length)
        capacity *= 2;
    return std::min(capacity, kMaxVarcharBytes);
}

// Copies the bytes because a column's offset in the buffer need not suit a direct typed access.
template <typename T> T ReadAs(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void WriteAs(unsigned char* p, const T& v)
{
    std::memcpy(p, &v, sizeof v);
}

// Brings a column's scaled integer to the 4 decimals of an amount. Too many decimals are rounded
// half away from zero, and a value that overflows throws.
int64_t ToCurrencyUnits(int64_t raw, int scale, const OutputColumn& column)
{
    if (scale == kCurrencyScale)
        return raw;
    if (scale > kCurrencyScale) {
        int64_t factor = 1;
        // Scale -2 gives a factor of 100, so raw 1234 (12,34) becomes 123400.
        for (int s = scale; s > kCurrencyScale; --s)
            factor *= 10;
        int64_t units = 0;
        if (__builtin_mul_overflow(raw, factor, &units))
            throw DbError("Value of column " + column.alias + " is too large for an amount");
        return units;
    }
    int64_t divisor = 1;
    // Scale -6 gives a divisor of 100, so raw 1234567 becomes 12345 with remainder 67 and is
    // rounded to 12346.
    for (int s = scale; s < kCurrencyScale; ++s)
        divisor *= 10;
    int64_t q = raw / divisor;
    const int64_t r = raw % divisor;
    if (r * 2 >= divisor)
        ++q;
    else if (r * 2 <= -divisor)
        --q;
    return q;
}

DateTime FromIscDate(ISC_DATE date)
{
    DateTime v;
    FromModifiedJulianDay(date, v.year, v.month, v.day);
    return v;
}

// The date part of v is left alone, so a timestamp can be filled in two steps. A time of 452967890
// is 45296 seconds and fraction 7890, that is 12:34:56,7890.
void SetIscTime(DateTime& v, ISC_TIME time)
{
    const unsigned seconds = time / kFractionsPerSecond;
    v.hour = static_cast<int>(seconds / 3600);
    v.minute = static_cast<int>(seconds / 60 % 60);
    v.second = static_cast<int>(seconds % 60);
    v.fraction = static_cast<int>(time % kFractionsPerSecond);
}

// Expects a valid DateTime, which bind checks beforehand. The largest time of day, just under 864
// million units, fits the 32 bits of ISC_TIME.
ISC_TIMESTAMP ToIscTimestamp(const DateTime& v)
{
    ISC_TIMESTAMP ts;
    ts.timestamp_date = static_cast<ISC_DATE>(ToModifiedJulianDay(v.year, v.month, v.day));
    ts.timestamp_time =
        static_cast<ISC_TIME>(((v.hour * 60 + v.minute) * 60 + v.second) * kFractionsPerSecond + v.fraction);
    return ts;
}

} // namespace

// ---- Query::Impl ----

Query::Impl::Impl(Session& db) : conn(db.impl())
{
    // Registers this query so that the connection can reach connectionClosing while the query
    // still exists.
    conn.addClient(this);
}

Query::Impl::~Impl()
{
    // The cursor belongs to the statement, so it must be closed before the statement is handed
    // back.
    close();
    conn.handBack(statement);
    conn.removeClient(this);
}

// Lets go of what depends on the connection but keeps the text and the parameter values, so a
// later open acquires a statement again.
void Query::Impl::connectionClosing() noexcept
{
    close();
    conn.handBack(statement);
    statement = nullptr;
    fieldsOf = 0;
}

void Query::Impl::setSql(std::string text)
{
    close();
    // The same text again keeps the statement already acquired. The parameter values are reset in
    // either case.
    if (text != sql) {
        conn.handBack(statement);
        statement = nullptr;
        parsed = conn.parse(text);
        // Assigned after parsing, so if parsing throws, sql and parsed still belong together.
        sql = std::move(text);
    } else if (!parsed) {
        parsed = conn.parse(sql);
    }
    // One slot for each distinct name, however often it occurs. The separate bound flags are
    // needed because null is a proper value and cannot stand for "not set".
    values.assign(parsed->names.size(), Value{});
    bound.assign(parsed->names.size(), 0);
}

size_t Query::Impl::paramIndex(const std::string& name) const
{
    if (!parsed)
        throw DbError("Parameter " + name + " not found: the query has no statement");
    // Accepts a name in any case, with or without the leading colon.
    std::string upper = ToUpperAscii(name);
    if (!upper.empty() && upper.front() == ':')
        upper.erase(0, 1);
    const size_t index = parsed->indexOf(upper);
    if (index == parsed->names.size())
        throw DbError("Parameter " + name + " not found in: " + sql);
    return index;
}

// Harmless on a query that is not open. The fields are not cleared, so the last row's values can
// still be read.
void Query::Impl::close() noexcept
{
    // The trace must come first, since the row count and end flag it reports are reset below.
    if (cursor && conn.trace)
        conn.trace->CursorClosed(this, fetched, atEnd);
    if (cursor) {
        const Connection::Call call(conn);
        // A status wrapper that does not throw is needed, as this runs in destructors. After a
        // successful close the interface is gone and must be forgotten; after a failed one, reset
        // releases it.
        CheckStatusWrapper quiet(conn.rawStatus());
        cursor->close(&quiet);
        if (quiet.isEmpty())
            cursor.forget();
        cursor.reset();
    }
    isOpen = false;
    empty = true;
    atEnd = true;
    fetched = 0;
}

// The pointers lead into values, so they are rebuilt before each run and hold until setSql
// replaces the values.
void Query::Impl::bindOwn()
{
    if (!parsed)
        throw DbError("The query has no statement");
    pointers.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (!bound[i])
            throw DbError("Parameter :" + parsed->names[i] + " has no value in: " + sql);
        pointers[i] = &values[i];
    }
}

void Query::Impl::ensureStatement()
{
    if (!parsed)
        throw DbError("The query has no statement");
    if (!statement)
        statement = conn.acquire(sql);
}

// An open query is left as it is. New parameter values take effect after a close.
void Query::Impl::open(const Value* const* params)
{
    if (isOpen)
        return;
    ITransaction* transaction = conn.transaction();
    ensureStatement();
    if (!statement->returnsRows())
        throw DbError("The statement returns no rows: " + sql);
    const InputLayout* layout = bind(params);
    if (conn.trace)
        Trace(params, true);
    ThrowStatusWrapper* st = conn.status();
    conn.call([&] {
        cursor.reset(statement->statement->openCursor(st, transaction, layout ? layout->meta.get() : nullptr,
                                                      inBuffer.data(), statement->outMeta.get(), 0));
    });
    isOpen = true;
    // Must be cleared before fetch, which returns at once when atEnd is set. The fields and the
    // output buffer must also be ready by then.
    atEnd = false;
    ensureFields();
    outBuffer.resize(statement->outLength);
    fetch();
    // Remembers whether the first fetch found a row, so reading on to the end later does not make
    // the query count as empty.
    empty = atEnd;
}

void Query::Impl::execute(const Value* const* params)
{
    close();
    ITransaction* transaction = conn.transaction();
    ensureStatement();
    if (statement->returnsRows())
        throw DbError("The statement returns rows; open it instead: " + sql);
    const InputLayout* layout = bind(params);
    if (conn.trace)
        Trace(params, false);
    ThrowStatusWrapper* st = conn.status();
    // A statement without a cursor can still give back one row of output values. They go into the
    // output buffer and from there into the fields.
    const bool hasOutput = !statement->columns.empty();
    if (hasOutput)
        outBuffer.resize(statement->outLength);
    conn.call([&] {
        statement->statement->execute(st, transaction, layout ? layout->meta.get() : nullptr, inBuffer.data(),
                                      hasOutput ? statement->outMeta.get() : nullptr,
                                      hasOutput ? outBuffer.data() : nullptr);
    });
    // isOpen stays false here, so the values are read through field, while isEmpty and eof report
    // true.
    if (hasOutput) {
        ensureFields();
        loadRow();
    }
}

void Query::Impl::Trace(const Value* const* params, bool select)
{
    std::vector<const Value*> byPosition;
    // Values are kept by name but traced by position, so a name used twice appears twice.
    for (const size_t name : parsed->nameOfPosition)
        byPosition.push_back(params[name]);
    conn.trace->Run(this, parsed->positional, byPosition, select);
}

bool Query::Impl::fetch()
{
    if (!cursor || atEnd)
        return false;
    ThrowStatusWrapper* st = conn.status();
    const int rc = conn.call([&] { return cursor->fetchNext(st, outBuffer.data()); });
    // A failing call throws through the status wrapper, so what arrives here is the end of the
    // rows. The fields keep the last row.
    if (rc != IStatus::RESULT_OK) {
        atEnd = true;
        return false;
    }
    ++fetched;
    atEnd = false;
    loadRow();
    return true;
}

// Firebird gives no count in advance, so the remaining rows are fetched. Afterwards the query is
// at its end and next returns false, so read the rows you need before calling this.
int Query::Impl::rowCount()
{
    if (!isOpen)
        throw DbError("The query is not open: " + sql);
    int count = fetched;
    if (!atEnd) {
        // The remaining rows are only counted; the current row's fields keep their values.
        std::vector<unsigned char> scratch(statement->outLength);
        ThrowStatusWrapper* st = conn.status();
        while (conn.call([&] { return cursor->fetchNext(st, scratch.data()); }) == IStatus::RESULT_OK)
            ++count;
        atEnd = true;
        fetched = count;
    }
    return count;
}

int Query::Impl::columnIndex(const std::string& name) const
{
    // Names shown by the fields win over the underlying column names tried below, and the first of
    // several equal names is taken.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (EqualsIgnoreCase(fields[i].name(), name))
            return static_cast<int>(i);
    }
    if (statement) {
        // The fields may still be those of an earlier statement, so the index is held within both
        // lists.
        for (size_t i = 0; i < statement->columns.size() && i < fields.size(); ++i) {
            if (EqualsIgnoreCase(statement->columns[i].field, name))
                return static_cast<int>(i);
        }
    }
    return -1;
}

const Field& Query::Impl::field(const std::string& name) const
{
    const int index = columnIndex(name);
    if (index < 0)
        throw DbError("Field '" + name + "' not found in: " + sql);
    return fields[static_cast<size_t>(index)];
}

// Works in two passes. The first checks the values and builds the signature; the second writes the
// data. That way a text that is too long or an invalid date throws before any blob has been
// created.
const InputLayout* Query::Impl::bind(const Value* const* params)
{
    const auto& positions = parsed->nameOfPosition;
    if (positions.empty())
        return nullptr;
    // The layout follows the values' own types; the server converts them to the parameters' types.
    signature_.clear();
    for (size_t p = 0; p < positions.size(); ++p) {
        const Value& v = *params[positions[p]];
        // The case numbers are the positions of the alternatives in Value, here and in the second
        // pass, so changing their order there means changing both.
        switch (v.index()) {
        case 0:
            signature_ += kSigNull;
            break;
        case 1:
            // The target decides here: text for a blob parameter travels as a blob id and is free
            // of the VARCHAR limit.
            if (statement->params[p].sqlType == SQL_BLOB) {
                signature_ += kSigBlob;
            } else {
                const size_t length = std::get<std::string>(v).size();
                if (length > kMaxVarcharBytes)
                    throw DbError("Text of " + std::to_string(length) +
                                  " bytes is too long for parameter :" + parsed->names[positions[p]]);
                signature_ += kSigText;
                signature_ += std::to_string(TextCapacity(length, statement->params[p]));
                signature_ += ';';
            }
            break;
        case 2:
            signature_ += kSigInteger;
            break;
        case 3:
            signature_ += kSigDouble;
            break;
        case 4:
            signature_ += kSigCurrency;
            break;
        case 5:
            if (!std::get<DateTime>(v).isValid())
                throw DbError("Invalid date and time for parameter :" + parsed->names[positions[p]]);
            signature_ += kSigTimestamp;
            break;
        }
    }
    // The layout is held by the statement, and the pointer returned below leads to it.
    const InputLayout& layout = layoutFor(signature_);
    // Zeroing also covers the data bytes of null parameters, which are not written below.
    inBuffer.assign(layout.length, 0);
    for (size_t p = 0; p < positions.size(); ++p) {
        const Value& v = *params[positions[p]];
        unsigned char* data = inBuffer.data() + layout.offsets[p];
        // Firebird marks null with -1 and a present value with 0.
        const short nullFlag = v.index() == 0 ? -1 : 0;
        WriteAs(inBuffer.data() + layout.nullOffsets[p], nullFlag);
        switch (v.index()) {
        case 1: {
            const auto& text = std::get<std::string>(v);
            if (statement->params[p].sqlType == SQL_BLOB) {
                // The blob is created in the current transaction before the statement runs, and
                // the message carries just its id.
                WriteAs(data, writeBlob(text, statement->params[p]));
            } else {
                // A VARCHAR in a message is a two-byte length followed by the bytes, without a
                // terminator.
                WriteAs(data, static_cast<unsigned short>(text.size()));
                std::memcpy(data + sizeof(unsigned short), text.data(), text.size());
            }
            break;
        }
        case 2:
            WriteAs(data, static_cast<ISC_INT64>(std::get<int64_t>(v)));
            break;
        case 3:
            WriteAs(data, std::get<double>(v));
            break;
        case 4:
            WriteAs(data, static_cast<ISC_INT64>(std::get<Currency>(v).scaled));
            break;
        case 5:
            WriteAs(data, ToIscTimestamp(std::get<DateTime>(v)));
            break;
        default:
            break;
        }
    }
    return &layout;
}

// Building a layout takes several API calls, so each statement keeps one for every signature it
// has met.
const InputLayout& Query::Impl::layoutFor(const std::string& signature)
{
    auto found = statement->layouts.find(signature);
    if (found != statement->layouts.end())
        return found->second;
    ThrowStatusWrapper* st = conn.status();
    InputLayout layout;
    const unsigned count = static_cast<unsigned>(statement->params.size());
    conn.call([&] {
        fb::Ref<IMetadataBuilder> builder(fb::Master()->getMetadataBuilder(st, count));
        // Walks through the signature next to p. The two differ because a text entry takes more
        // than one character.
        size_t s = 0;
        for (unsigned p = 0; p < count; ++p) {
            const DescribedParam& d = statement->params[p];
            const char kind = signature[s++];
            switch (kind) {
            // A null has no type of its own, so the type the server described is used.
            case kSigNull:
                builder->setType(st, p, d.sqlType);
                builder->setSubType(st, p, d.subType);
                builder->setLength(st, p, d.length);
                builder->setScale(st, p, d.scale);
                builder->setCharSet(st, p, d.charSet);
                break;
            case kSigBlob:
                builder->setType(st, p, SQL_BLOB);
                builder->setSubType(st, p, d.subType);
                builder->setLength(st, p, sizeof(ISC_QUAD));
                builder->setCharSet(st, p, d.charSet);
                break;
            case kSigText: {
                const size_t end = signature.find(';', s);
                builder->setType(st, p, SQL_VARYING);
                // Reads the digits up to the semicolon, so "T128;" declares 128 bytes. The
                // position then moves behind the semicolon to the next letter.
                builder->setLength(st, p, static_cast<unsigned>(std::stoul(signature.substr(s, end - s))));
                builder->setCharSet(st, p, fb::kCharsetWin1252);
                s = end + 1;
                break;
            }
            case kSigInteger:
            case kSigCurrency:
                builder->setType(st, p, SQL_INT64);
                builder->setLength(st, p, sizeof(ISC_INT64));
                // Amounts travel as 64-bit integers of scale -4, so the server sees 12345 as
                // 1,2345 without passing through a double.
                builder->setScale(st, p, kind == kSigCurrency ? kCurrencyScale : 0);
                break;
            case kSigDouble:
                builder->setType(st, p, SQL_DOUBLE);
                builder->setLength(st, p, sizeof(double));
                break;
            case kSigTimestamp:
                builder->setType(st, p, SQL_TIMESTAMP);
                builder->setLength(st, p, sizeof(ISC_TIMESTAMP));
                break;
            default:
                break;
            }
        }
        // Firebird lays out the message itself, so length and offsets are asked for after the
        // metadata is complete.
        layout.meta.reset(builder->getMetadata(st));
        layout.length = layout.meta->getMessageLength(st);
        layout.offsets.resize(count);
        layout.nullOffsets.resize(count);
        for (unsigned p = 0; p < count; ++p) {
            layout.offsets[p] = layout.meta->getOffset(st, p);
            layout.nullOffsets[p] = layout.meta->getNullOffset(st, p);
        }
    });
    // Stored after the last call has succeeded, so an exception leaves no half-built entry behind.
    return statement->layouts.emplace(signature, std::move(layout)).first->second;
}

void Query::Impl::ensureFields()
{
    // Running the same statement again keeps the Field objects and just loads new values. Another
    // statement rebuilds them, and references returned earlier by field are then invalid.
    if (fieldsOf == statement->serial)
        return;
    fields.clear();
    fields.reserve(statement->columns.size());
    for (const OutputColumn& c : statement->columns) {
        fields.emplace_back(c.alias.empty() ? c.field : c.alias, c.fieldType, c.charLength, c.scale, !c.nullable,
                            c.storageBytes);
    }
    fieldsOf = statement->serial;
}

// Relies on ensureFields having run for this statement, so that fields and columns match by index.
void Query::Impl::loadRow()
{
    const unsigned char* row = outBuffer.data();
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i].load(readColumn(statement->columns[i], row));
}

Value Query::Impl::readColumn(const OutputColumn& c, const unsigned char* row)
{
    // The null flag must be tested first, as the data bytes of a null column have no meaning.
    if (ReadAs<short>(row + c.nullOffset) != 0)
        return std::monostate{};
    const unsigned char* data = row + c.offset;
    int64_t integer = 0;
    switch (c.sqlType) {
    case SQL_TEXT:
        // CHAR comes padded to its width, and stays so.
        return std::string(reinterpret_cast<const char*>(data), c.length);
    case SQL_VARYING:
        return std::string(reinterpret_cast<const char*>(data + sizeof(unsigned short)), ReadAs<unsigned short>(data));
    case SQL_SHORT:
        // The integer types leave the switch instead of returning, so that the scale is handled in
        // one place at the end.
        integer = ReadAs<ISC_SHORT>(data);
        break;
    case SQL_LONG:
        integer = ReadAs<ISC_LONG>(data);
        break;
    case SQL_INT64:
        integer = ReadAs<ISC_INT64>(data);
        break;
    case SQL_BOOLEAN:
        return int64_t{*data != 0};
    case SQL_FLOAT:
        return static_cast<double>(ReadAs<float>(data));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return ReadAs<double>(data);
    case SQL_TIMESTAMP: {
        const auto ts = ReadAs<ISC_TIMESTAMP>(data);
        DateTime v = FromIscDate(ts.timestamp_date);
        SetIscTime(v, ts.timestamp_time);
        return v;
    }
    case SQL_TYPE_DATE:
        return FromIscDate(ReadAs<ISC_DATE>(data));
    case SQL_TYPE_TIME: {
        DateTime v;
        // The remainder keeps the value below one day, so the hour stays under 24.
        SetIscTime(v, ReadAs<ISC_TIME>(data) % (kSecondsPerDay * kFractionsPerSecond));
        return v;
    }
    case SQL_BLOB:
        return readBlob(ReadAs<ISC_QUAD>(data));
    case SQL_NULL:
        return std::monostate{};
    default:
        throw DbError("Column " + c.alias + " has a type that cannot be read (" + std::to_string(c.sqlType) + ")");
    }
    // A NUMERIC column arrives as an integer with a negative scale: 1234 at scale -2 becomes an
    // amount of 123400 units, while scale 0 stays an integer.
    if (c.scale < 0)
        return Currency{ToCurrencyUnits(integer, c.scale, c)};
    return integer;
}

std::string Query::Impl::readBlob(ISC_QUAD id)
{
    ThrowStatusWrapper* st = conn.status();
    std::string bytes;
    conn.call([&] {
        fb::Ref<IBlob> blob(conn.attachment()->openBlob(st, conn.transaction(), &id, 0, nullptr));
        // Not zeroed: the engine writes what is read into it, and it is 32 KiB for every blob read.
        const auto chunk = std::make_unique_for_overwrite<char[]>(kBlobSegment);
        for (;;) {
            unsigned length = 0;
            // RESULT_SEGMENT means that the segment is longer than the buffer and the next call
            // brings more of it. The bytes received are appended in both cases, and another result
            // ends the loop.
            const int rc = blob->getSegment(st, static_cast<unsigned>(kBlobSegment), chunk.get(), &length);
            if (rc != IStatus::RESULT_OK && rc != IStatus::RESULT_SEGMENT)
                break;
            bytes.append(chunk.get(), length);
        }
        // A successful close ends the interface, so the handle must forget it. If a call throws
        // earlier, the handle releases it.
        blob->close(st);
        blob.forget();
    });
    return bytes;
}

ISC_QUAD Query::Impl::writeBlob(const std::string& bytes, const DescribedParam& param)
{
    ThrowStatusWrapper* st = conn.status();
    ISC_QUAD id{};
    conn.call([&] {
        std::vector<unsigned char> bpb;
        if (param.subType != 0) {
            // A text blob column: write it as its own sub-type, no filter in between.
            const auto low = static_cast<unsigned char>(param.subType & 0xFF);
            const auto high = static_cast<unsigned char>((param.subType >> 8) & 0xFF);
            // Each clump is a tag, a length of 2 and the sub-type with its low byte first, so
            // sub-type 1 is written as 1, 0.
            bpb = {isc_bpb_version1, isc_bpb_source_type, 2, low, high, isc_bpb_target_type, 2, low, high};
        }
        fb::Ref<IBlob> blob(
            conn.attachment()->createBlob(st, conn.transaction(), &id, static_cast<unsigned>(bpb.size()), bpb.data()));
        // Writes in pieces of 32768 bytes at most: 70000 bytes go out as 32768, 32768 and 4464.
        // Empty text creates a blob without segments.
        for (size_t at = 0; at < bytes.size(); at += kBlobSegment) {
            const size_t length = std::min<size_t>(kBlobSegment, bytes.size() - at);
            blob->putSegment(st, static_cast<unsigned>(length), bytes.data() + at);
        }
        blob->close(st);
        blob.forget();
    });
    return id;
}

// ---- Query ----

Query::Query(Session& db) : impl_(std::make_unique<Impl>(db)) {}

Query::~Query() = default;

void Query::close()
{
    impl_->close();
}

void Query::setSql(std::string sql)
{
    impl_->setSql(std::move(sql));
}

const std::string& Query::sql() const
{
    return impl_->sql;
}

// The value is used by the next open or execute; a cursor that is already open does not change.
void Query::setParam(const std::string& name, Value value)
{
    const size_t index = impl_->paramIndex(name);
    impl_->values[index] = std::move(value);
    impl_->bound[index] = 1;
}

// Afterwards each parameter needs a value again, or bindOwn throws. To send null, set it
// explicitly.
void Query::clearParams()
{
    std::fill(impl_->values.begin(), impl_->values.end(), Value{});
    std::fill(impl_->bound.begin(), impl_->bound.end(), 0);
}

void Query::open()
{
    // Tested before bindOwn, so an open query does not fail over parameters that have been cleared
    // since.
    if (impl_->isOpen)
        return;
    impl_->bindOwn();
    impl_->open(impl_->pointers.data());
}

bool Query::isOpen() const
{
    return impl_->isOpen;
}

bool Query::isEmpty() const
{
    return !impl_->isOpen || impl_->empty;
}

// open has already fetched the first row, so loop while eof is false and call next after handling
// each row.
bool Query::next()
{
    if (!impl_->isOpen)
        throw DbError("The query is not open: " + impl_->sql);
    return impl_->fetch();
}

bool Query::eof() const
{
    return !impl_->isOpen || impl_->atEnd;
}

// The fields are built when a statement first yields output, so the count is 0 before that and
// remains after close.
int Query::fieldCount() const
{
    return static_cast<int>(impl_->fields.size());
}

const Field& Query::field(const std::string& name) const
{
    return impl_->field(name);
}

// Counts from 0. The reference shows whichever row was loaded last, so copy a value that must
// outlive the next fetch.
const Field& Query::field(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= impl_->fields.size())
        throw DbError("Field number " + std::to_string(index) + " not found in: " + impl_->sql);
    return impl_->fields[static_cast<size_t>(index)];
}

int Query::rowCount()
{
    return impl_->rowCount();
}

void Query::execute()
{
    impl_->bindOwn();
    impl_->execute(impl_->pointers.data());
}

} // namespace vantrel::db
