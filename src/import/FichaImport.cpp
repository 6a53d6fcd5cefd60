#include "import/FichaImport.h"

#include "files/PathCase.h"
#include "import/Conversions.h"
#include "import/DeskTables.h"
#include "service/AnswerIndex.h"
#include "service/TransactionProtocol.h"
#include "text/ServiceText.h"

#include <algorithm>
#include <exception>
#include <span>
#include <system_error>

namespace vantrel::import
{

namespace
{

const char* const kLastOwnerSql = "Select * from cdultimo";
const char* const kServerDateSql = "SELECT CURRENT_DATE AS DATA_SERVER FROM RDB$DATABASE";
const char* const kNextProcessSql = "SELECT GEN_ID ( ULTIMO_PROCESSO_DIA ,1 ) as PDIA FROM RDB$DATABASE";
const char* const kOwnerByDocumentSql = "SELECT PROCODIGO FROM CDPROPRIETARIO WHERE PROCPF_CNPJ = :codigo";
const char* const kFichaStoredSql = "SELECT LRFICHA FROM LCRENAVAM WHERE LRFICHA = :FICHA";
const char* const kNextLocalFichaSql = "SELECT GEN_ID(ULTIMA_FICHA, 1) FROM RDB$DATABASE";
const char* const kProcessByFichaSql = "SELECT * FROM LCRENAVAM WHERE LRFICHA=:FICHA";
const char* const kVehicleLookupSql = "SELECT VEICHASSI FROM CDVEICULO WHERE VEICHASSI = :chassi";
const char* const kVehicleEditSql = "SELECT * FROM CDVEICULO WHERE VEICHASSI = :chassi";
const char* const kOwnerLookupSql = "SELECT PROCODIGO FROM CDPROPRIETARIO WHERE\nPROCPF_CNPJ=:codigo";
const char* const kOwnerEditSql = "SELECT * FROM CDPROPRIETARIO WHERE PROCODIGO=:COD";
const char* const kHighestOwnerCodeSql = "SELECT MAX(PROCODIGO) FROM CDPROPRIETARIO";
// Codes tried for a new owner when the desk system registers clients at the same time.
constexpr int kOwnerCodeAttempts = 50;
const char* const kStoreNameSql = "SELECT LJNOME FROM CDLOJA WHERE LJCODIGO = :LJCODIGO";

const char* const kHistoryTag = "[AGENCIA] ";
const char* const kNewProcessText = " Novo processo importado Ficha: ";
const char* const kDeskDocumentsText = " Desp.: ";
const char* const kStoreText = " Loja: ";
const char* const kUpdatedText = " Dados atualizados do processo. Ficha: ";
const char kHistoryLineBreak = '\r'; // the desk system's history keeps lines apart by one CR

std::string Lookup(std::string_view name, const AnswerIndex& answer)
{
    return answer.Lookup(Key(name));
}

std::string LookupItem(std::string_view name, int n, const AnswerIndex& answer)
{
    return answer.Lookup(IndexedKey(name, n));
}

std::string TrimBlanks(std::string_view text)
{
    // As the key lookup trims: every byte of code 32 or less.
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    return std::string(text.substr(begin, end - begin));
}

void ReplaceAll(std::string& text, char from, char to)
{
    for (char& c : text)
        if (c == from)
            c = to;
}

// An amount that fails the ficha names the text as the service sent it.
db::Currency StrictAmountOf(std::string_view column, const std::string& received, const std::string& converted)
{
    const auto amount = ParseAmount(converted);
    if (!amount)
        throw ConversionError(std::string(column) + ": " + QuoteServiceText(received) + " is not an amount");
    return *amount;
}

// The lookup query, cleared and given a new statement (steps 1 and 2 of its reuse).
db::Query& PrepareLookup(db::DeskDatabase& desk, const char* sql)
{
    desk.lookup.close();
    desk.lookup.clearParams();
    desk.lookup.setSql(sql);
    return desk.lookup;
}

// A record left half-filled by an earlier failure is discarded before its dataset is used again.
void DiscardPending(db::Dataset& dataset)
{
    const auto state = dataset.state();
    if (state == db::Dataset::State::Insert || state == db::Dataset::State::Edit)
        dataset.cancel();
}

// Cancels the dataset's unposted record when the scope is left by an exception, so that a failed
// ficha never leaves a record in insert or edit state behind it.
class PendingRecordGuard
{
public:
    explicit PendingRecordGuard(db::Dataset& dataset) : dataset_(dataset), exceptions_(std::uncaught_exceptions()) {}
    ~PendingRecordGuard()
    {
        if (std::uncaught_exceptions() <= exceptions_)
            return;
        try {
            DiscardPending(dataset_);
        } catch (...) {
            // The failure that is on its way matters more; close() discards the record at the latest.
        }
    }
    PendingRecordGuard(const PendingRecordGuard&) = delete;
    PendingRecordGuard& operator=(const PendingRecordGuard&) = delete;

private:
    db::Dataset& dataset_;
    int exceptions_;
};

// The texts of a record's columns, each under its column's key (empty for a column that reads none).
template <typename LookupKey> std::vector<std::string> ReadColumns(const DeskTable& table, LookupKey&& lookup)
{
    std::vector<std::string> texts;
    texts.reserve(table.columns.size());
    for (const DeskColumn& column : table.columns)
        texts.push_back(ReadsAnswer(column.rule) ? lookup(column.key()) : std::string());
    return texts;
}

// A rearranged date with nothing but punctuation left (an empty one rearranges into "//") is no date.
bool DateGiven(const std::string& rearranged)
{
    return !TrimBlanks(StripPunctuation(rearranged)).empty();
}

// Sets a column by its rule from its text; an error names the column's key and the text received.
void SetColumn(db::Field& field, const DeskColumn& column, const std::string& text, const std::string& ownerCode)
{
    const std::string_view key = column.key();
    switch (column.rule) {
    case Rule::OwnerCode:
        SetStrictNumber(field, ownerCode);
        break;
    case Rule::Fixed:
        SetText(field, std::string(column.fallback.text));
        break;
    case Rule::Text:
        SetText(field, text);
        break;
    case Rule::TextElse:
        SetTextElse(field, text, std::string(column.fallback.text));
        break;
    case Rule::TextElseToday:
        SetTextElse(field, text, FormatDayMonthYear(Now()));
        break;
    case Rule::Integer:
        SetInteger(field, text);
        break;
    case Rule::IntegerElse:
        SetIntegerElse(field, text, column.fallback.number);
        break;
    case Rule::StrictInteger:
        SetStrictInteger(field, text);
        break;
    case Rule::Amount:
        SetAmount(field, text);
        break;
    case Rule::StrictAmount: {
        if (text.empty() && column.fallback.text.empty()) {
            field.setNull();
            break;
        }
        std::string converted = text.empty() ? std::string(column.fallback.text) : text;
        ReplaceAll(converted, '.', ',');
        field.setCurrency(StrictAmountOf(key, text, converted));
        break;
    }
    case Rule::Date:
        SetDate(field, text);
        break;
    case Rule::DateElseNow:
        SetDateElseNow(field, text);
        break;
    case Rule::DatePart:
        SetDatePart(field, text);
        break;
    case Rule::Time:
        SetTime(field, text);
        break;
    case Rule::StrictDateTime:
        if (text.empty())
            field.setNull();
        else
            field.setDateTime(StrictDateTime(key, text));
        break;
    case Rule::YearFirstDate:
        field.setDateTime(StrictDate(key, RearrangeDate(text)));
        break;
    case Rule::YearFirstDateTime:
        if (text.empty())
            field.setNull();
        else
            field.setDateTime(StrictDateTime(key, RearrangeDateTime(text)));
        break;
    case Rule::YearFirstDateText: {
        const std::string rearranged = RearrangeDate(text);
        if (DateGiven(rearranged))
            SetText(field, rearranged);
        else
            field.setNull();
        break;
    }
    case Rule::YearFirstDateIfGiven: {
        const std::string rearranged = RearrangeDate(text);
        if (DateGiven(rearranged))
            field.setDateTime(StrictDate(key, rearranged));
        else
            field.setNull();
        break;
    }
    case Rule::Own:
    case Rule::Generated:
    case Rule::Step:
    case Rule::ProcessDate:
    case Rule::ProcessNumber:
    case Rule::FindText:
    case Rule::FindTextOrNull:
    case Rule::FindInteger:
        break; // not the rules' to write
    }
}

// The field of column i: a table's dataset lists its columns in the table's order, so the field is
// found by its place, without a lookup by name (a table step sets dozens of columns).
db::Field& ColumnField(db::Dataset& dataset, size_t i, std::string_view name)
{
    db::Field& field = dataset.field(static_cast<int>(i));
    return field.name() == name ? field : dataset.field(std::string(name));
}

// Sets the columns of a record by their rules, in the table's order; the columns of its identity,
// the generator's and the desk system's own are left as they are.
void SetColumns(db::Dataset& dataset, const DeskTable& table, const std::vector<std::string>& texts,
                const std::string& ownerCode)
{
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const DeskColumn& column = table.columns[i];
        const Rule rule = column.rule;
        if (rule == Rule::Own || rule == Rule::Generated || rule == Rule::Step || FindsRecord(rule))
            continue;
        SetColumn(ColumnField(dataset, i, column.name), column, texts[i], ownerCode);
    }
}

// The values that find an item table's record, by column: its select's parameters.
using FindValues = std::vector<std::pair<std::string, db::Value>>;

// The process's find values of an item table, converted once for a step.
FindValues ProcessFindValues(const DeskTable& table, const FichaState& state)
{
    FindValues values;
    for (const DeskColumn& column : table.columns) {
        const std::string name(column.name);
        if (column.rule == Rule::ProcessDate)
            values.emplace_back(name, state.processDate);
        else if (column.rule == Rule::ProcessNumber)
            values.emplace_back(name, int64_t{StrictInteger(name, state.processNumber)});
    }
    return values;
}

// An item's find values: the process's, then the item's own from its texts.
FindValues ItemFindValues(const DeskTable& table, const FindValues& process, const std::vector<std::string>& texts)
{
    FindValues values = process;
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const DeskColumn& column = table.columns[i];
        const std::string name(column.name);
        const std::string& text = texts[i];
        if (column.rule == Rule::FindText)
            values.emplace_back(name, text);
        else if (column.rule == Rule::FindTextOrNull) // null matches no stored row
            values.emplace_back(name, text.empty() ? db::Value{} : db::Value{text});
        else if (column.rule == Rule::FindInteger)
            values.emplace_back(name, int64_t{StrictInteger(column.key(), text)});
    }
    return values;
}

// A new record's find column, from the value it was looked for with.
void SetFound(db::Field& field, const db::Value& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        SetText(field, *text);
    else if (const auto* number = std::get_if<int64_t>(&value))
        field.setInteger(*number);
    else
        field.setNull();
}

// How often an edited row is read again because another writer committed a change of it while
// the update waited: each time the other writer has changed it once more.
constexpr int kUpdateConflictAttempts = 5;

// Posts the dataset's record. An edit can meet a row that another writer (the desk system, at the
// same time) changed: the update waits for that transaction and, once it commits, fails with an
// update conflict. The row is then read again as now committed and `fill` sets the step's own
// columns on it once more, so that the columns the agent does not write (a desk-only column, a line
// the desk added to the history) keep what the other writer committed. Posting the row as read
// before the wait would undo that commit.
template <typename Fill> void PostRecord(db::Dataset& dataset, Fill&& fill)
{
    for (int attempt = 1;; ++attempt) {
        fill();
        const bool editing = dataset.state() == db::Dataset::State::Edit;
        try {
            dataset.post();
            return;
        } catch (const db::DbError& e) {
            if (!editing || !db::Session::IsUpdateConflict(e) || attempt == kUpdateConflictAttempts)
                throw;
        }
        dataset.cancel();
        dataset.close();
        dataset.open();
        dataset.edit(); // a row deleted meanwhile fails the ficha
    }
}

// The find-or-append of the table steps: the dataset's record of the find values, or a new record
// holding them; `fill` sets the other columns and the record is posted. A record left unposted by an
// earlier failure is discarded first, and one that a failure here leaves is discarded on the way out.
template <typename Fill> void PostFoundOrNew(db::Dataset& dataset, const FindValues& find, Fill&& fill)
{
    DiscardPending(dataset);
    dataset.close();
    for (const auto& [name, value] : find)
        dataset.setParam(name, value);
    dataset.open();
    PendingRecordGuard guard(dataset);
    if (dataset.isEmpty()) {
        dataset.append(); // a generator-linked column takes its value here
        for (const auto& [name, value] : find)
            SetFound(dataset.field(name), value);
    } else {
        dataset.edit();
    }
    PostRecord(dataset, fill);
}

// An item step: items 1 to the count, each written into the record of its find values by its table's
// rules. An item whose marker key is empty is passed over. Of the items whose keys are all absent
// only the first is visited: a value or pendency without keys fails the ficha, a guide without
// LBINDICE is passed over, so the rest would change nothing, and a count of 2^31-1 costs no more
// than the items the answer holds.
void ImportItems(const DeskTable& table, db::Dataset& dataset, int count, const AnswerIndex& answer,
                 const FichaState& state, const std::function<bool()>& stopRequested)
{
    const FindValues process = ProcessFindValues(table, state);
    std::vector<std::string_view> names;
    if (!table.itemMarker.empty())
        names.push_back(table.itemMarker);
    for (const DeskColumn& column : table.columns)
        if (ReadsAnswer(column.rule))
            names.push_back(column.key());
    for (const int n : answer.ItemsToVisit(names, count)) {
        if (stopRequested && stopRequested())
            throw RequestCancelled("the agent is ending");
        if (!table.itemMarker.empty() && LookupItem(table.itemMarker, n, answer).empty())
            continue;
        const std::vector<std::string> texts =
            ReadColumns(table, [&](std::string_view key) { return LookupItem(key, n, answer); });
        PostFoundOrNew(dataset, ItemFindValues(table, process, texts),
                       [&] { SetColumns(dataset, table, texts, state.ownerCode); });
        dataset.close();
    }
}

} // namespace

struct FichaImporter::Values
{
    std::vector<std::string> process; // by the columns of ProcessTable()
    std::vector<std::string> vehicle; // of VehicleTable()
    std::vector<std::string> owner;   // of OwnerTable()
    std::string processChassis;       // LRCHASSI, compared with a stored process
    std::string chassis;              // VEICHASSI
    std::string ownerDocument;        // PROCPF_CNPJ, the owner's search key
};

FichaImporter::FichaImporter(db::DeskDatabase& desk, std::filesystem::path groupFlagFile)
    : desk_(desk), groupFlagFile_(std::move(groupFlagFile)), values_(std::make_unique<Values>())
{
}

FichaImporter::~FichaImporter() = default;

bool FichaImporter::GroupMode() const
{
    return ExistsIgnoringCase(groupFlagFile_);
}

void FichaImporter::ReadProcessRecordValues(const std::string& fichaAnswer)
{
    fichaAnswer_ = AnswerIndex(fichaAnswer);
    // Settled in this order; a failure leaves what was settled before it.
    state_.docSsp = Lookup("DOCUMENTO_SSP", fichaAnswer_);
    state_.docDesp = Lookup("DOCUMENTO_DESP", fichaAnswer_);

    auto& last = PrepareLookup(desk_, kLastOwnerSql);
    last.open();
    const int64_t lastOwner = last.isEmpty() ? 0 : last.field("ulProprietario").asInteger();
    state_.candidateOwnerCode = std::to_string(lastOwner + 1);

    state_.fichaNumber = Lookup("LRFICHA", fichaAnswer_);

    auto& serverDate = PrepareLookup(desk_, kServerDateSql);
    serverDate.open();
    const auto today = serverDate.field("DATA_SERVER").asDateTime();
    if (!today)
        throw db::DbError("DATA_SERVER: the server gave no date");
    state_.processDate = FormatYearMonthDay(*today);

    auto& process = PrepareLookup(desk_, kNextProcessSql);
    process.open();
    state_.processNumber = process.field("PDIA").asText();

    auto& owner = PrepareLookup(desk_, kOwnerByDocumentSql);
    owner.setParam("codigo", Lookup("PROCPF_CNPJ", fichaAnswer_));
    owner.open();
    newOwner_ = owner.isEmpty();
    ownerRegistered_ = false;
    state_.ownerCode = newOwner_ ? state_.candidateOwnerCode : NumberText(owner.field("PROCODIGO").value());
    owner.close();

    values_->process = ReadColumns(ProcessTable(), [&](std::string_view key) { return Lookup(key, fichaAnswer_); });
    values_->processChassis = Lookup("LRCHASSI", fichaAnswer_);
}

const AnswerIndex& FichaImporter::IndexFor(const std::string& answer, std::optional<AnswerIndex>& other) const
{
    return fichaAnswer_.text() == answer ? fichaAnswer_ : other.emplace(answer);
}

void FichaImporter::ReadVehicleOwnerValues(const std::string& fichaAnswer)
{
    std::optional<AnswerIndex> other;
    const AnswerIndex& answer = IndexFor(fichaAnswer, other);
    const auto lookup = [&](std::string_view key) { return Lookup(key, answer); };
    values_->vehicle = ReadColumns(VehicleTable(), lookup);
    values_->owner = ReadColumns(OwnerTable(), lookup);
    values_->chassis = Lookup("VEICHASSI", answer);
    values_->ownerDocument = Lookup("PROCPF_CNPJ", answer);
}

void FichaImporter::ReadItemCounts(const std::string& fichaAnswer)
{
    std::optional<AnswerIndex> other;
    const AnswerIndex& answer = IndexFor(fichaAnswer, other);
    const auto count = [&](const char* key) {
        const std::string text = Lookup(key, answer);
        return text.empty() ? 0 : StrictInteger(key, text);
    };
    ItemCounts counts;
    counts.pendencies = count("QUANTIDADE");
    counts.values = count("QTDE_VALOR");
    counts.guides = count("QTDE_TAXA");
    state_.counts = counts;
}

void FichaImporter::WriteProcessRecord(const std::string& pollAnswer, int itemNumber)
{
    WriteProcessRecordOffered(itemNumber, LookupKey(IndexedKey("LRFICHA", itemNumber), pollAnswer));
}

void FichaImporter::WriteProcessRecord(const AnswerIndex& pollAnswer, int itemNumber)
{
    WriteProcessRecordOffered(itemNumber, pollAnswer.Lookup(IndexedKey("LRFICHA", itemNumber)));
}

void FichaImporter::RegisterNewOwner()
{
    if (!newOwner_ || values_->owner.size() != OwnerTable().columns.size())
        return;
    db::Dataset& owners = desk_.owners;
    DiscardPending(owners);
    PendingRecordGuard guard(owners);
    owners.open();
    std::string code = state_.ownerCode;
    for (int attempt = 1;; ++attempt) {
        owners.append();
        SetStrictNumber(owners.field("PROCODIGO"), code);
        SetColumns(owners, OwnerTable(), values_->owner, code);
        try {
            owners.post();
            break;
        } catch (const db::DbError& e) {
            if (!db::Session::IsDuplicateKey(e) || attempt == kOwnerCodeAttempts)
                throw;
        }
        owners.cancel();
        // The desk registered the same person meanwhile: the process record names that client.
        auto& again = PrepareLookup(desk_, kOwnerByDocumentSql);
        again.setParam("codigo", values_->ownerDocument);
        again.open();
        if (!again.isEmpty()) {
            code = NumberText(again.field("PROCODIGO").value());
            again.close();
            break;
        }
        // The code was taken by another client: the next one that is free now.
        auto& highest = PrepareLookup(desk_, kHighestOwnerCodeSql);
        highest.open();
        const int64_t taken = highest.field(0).asInteger();
        highest.close();
        code = std::to_string(std::max(StrictInteger("PROCODIGO", code) + int64_t{1}, taken + 1));
    }
    newOwner_ = false;
    ownerRegistered_ = true;
    state_.ownerCode = code;
}

void FichaImporter::WriteProcessRecordOffered(int itemNumber, const std::string& offered)
{
    // The process record names its owner's code: a new owner is registered first, so that the code
    // is the agent's before anything that names it is posted. The desk system takes codes from
    // cdultimo as the agent does, and a code it took meanwhile would make this ficha point at its
    // client.
    RegisterNewOwner();

    // Existence check by the number under which the poll answer offered the ficha.
    const std::string pollKey = "LRFICHA" + std::to_string(itemNumber);
    const int32_t offeredNumber = StrictInteger(pollKey, offered);
    auto& stored = PrepareLookup(desk_, kFichaStoredSql);
    stored.setParam("FICHA", int64_t{offeredNumber});
    stored.open();
    const bool exists = stored.rowCount() > 0;
    stored.close();

    db::Dataset& records = desk_.processRecords;
    DiscardPending(records);
    PendingRecordGuard guard(records);
    const auto startNewRecord = [&](const auto& setFicha) {
        records.open();
        records.append();
        SetText(records.field("LRPROCESSO_DATA"), state_.processDate);
        SetStrictInteger(records.field("LRPROCESSO_NRO"), state_.processNumber);
        setFicha(records.field("LRFICHA"));
    };

    if (exists) {
        records.close();
        records.setSelect(kProcessByFichaSql);
        records.setParam("FICHA", int64_t{StrictInteger("LRFICHA", state_.fichaNumber)});
        records.open();
        std::string storedOwner;
        std::string storedChassis;
        if (!records.isEmpty()) {
            storedOwner = NumberText(records.field("LRCODPROPRIETARIO").value());
            storedChassis = records.field("LRCHASSI").asText();
        }
        if (storedOwner == state_.ownerCode && storedChassis == values_->processChassis) {
            // The same process: updated in place under its stored identity and ficha number.
            records.edit();
            state_.processDate = records.field("LRPROCESSO_DATA").asText();
            state_.processNumber = records.field("LRPROCESSO_NRO").asText();
        } else {
            // The number is in use for another owner or vehicle: a second process, numbered locally.
            auto& next = PrepareLookup(desk_, kNextLocalFichaSql);
            next.open();
            const int64_t localFicha = next.field(0).asInteger();
            next.close();
            startNewRecord([&](db::Field& field) { field.setInteger(localFicha); });
        }
    } else {
        startNewRecord([&](db::Field& field) { SetStrictInteger(field, state_.fichaNumber); });
    }

    PostRecord(records, [&] { SetColumns(records, ProcessTable(), values_->process, state_.ownerCode); });
}

void FichaImporter::ImportValues()
{
    if (state_.counts.values > 0)
        ImportItems(ValueTable(), desk_.values, state_.counts.values, fichaAnswer_, state_, stopRequested);
}

void FichaImporter::ImportPendencies()
{
    if (state_.counts.pendencies > 0)
        ImportItems(PendencyTable(), desk_.pendencies, state_.counts.pendencies, fichaAnswer_, state_, stopRequested);
}

void FichaImporter::ImportBankGuides()
{
    if (GroupMode() && state_.counts.guides > 0)
        ImportItems(GuideTable(), desk_.bankGuides, state_.counts.guides, fichaAnswer_, state_, stopRequested);
    desk_.CommitPoint();
}

void FichaImporter::ImportVehicle()
{
    const std::string& chassis = values_->chassis;
    auto& lookup = PrepareLookup(desk_, kVehicleLookupSql);
    lookup.setParam("chassi", chassis);
    lookup.open();
    const bool stored = lookup.rowCount() > 0;

    db::Dataset& vehicles = desk_.vehicles;
    DiscardPending(vehicles);
    PendingRecordGuard guard(vehicles);
    if (stored) {
        vehicles.close();
        vehicles.setSelect(kVehicleEditSql);
        vehicles.setParam("chassi", chassis);
        vehicles.open();
        vehicles.edit();
    } else {
        vehicles.open();
        vehicles.append();
    }
    lookup.close();
    PostRecord(vehicles, [&] {
        SetText(vehicles.field("VEICHASSI"), chassis);
        SetColumns(vehicles, VehicleTable(), values_->vehicle, state_.ownerCode);
    });
    desk_.CommitPoint();
}

void FichaImporter::ImportOwner()
{
    auto& lookup = PrepareLookup(desk_, kOwnerLookupSql);
    lookup.setParam("codigo", values_->ownerDocument);
    lookup.open();
    const bool stored = ownerRegistered_ || lookup.rowCount() > 0;

    db::Dataset& owners = desk_.owners;
    DiscardPending(owners);
    PendingRecordGuard guard(owners);
    if (stored) {
        owners.close();
        owners.setSelect(kOwnerEditSql);
        owners.setParam("COD", state_.ownerCode);
        owners.open();
        owners.edit(); // PROCODIGO keeps its value
    } else {
        owners.open();
        owners.append();
        SetStrictNumber(owners.field("PROCODIGO"), state_.ownerCode);
    }
    lookup.close();
    PostRecord(owners, [&] { SetColumns(owners, OwnerTable(), values_->owner, state_.ownerCode); });
    desk_.CommitPoint();
}

void FichaImporter::AppendAccessHistory()
{
    // In group mode the store is looked up for every ficha: its first history line names it, and
    // the completion line names the store of this ficha's own process, inserted or updated.
    if (GroupMode())
        LookUpStoreName();
    db::Dataset& history = desk_.accessHistory;
    PostFoundOrNew(history, ProcessFindValues(AccessTable(), state_),
                   [&] { AddHistoryLine(history.field("LAHISTORICO")); });
    desk_.CommitPoint();
    history.close();
}

void FichaImporter::LookUpStoreName()
{
    // Store codes are whole numbers: a code that is not one (an empty one included) names no store,
    // where the lookup would fail the ficha with a conversion error of the database.
    const std::string storeCode = Lookup("LRLOJA", fichaAnswer_);
    storeName_.clear();
    if (!ParseInteger(storeCode))
        return;
    auto& store = PrepareLookup(desk_, kStoreNameSql);
    store.setParam("LJCODIGO", storeCode); // bound as the text received
    store.open();
    if (!store.isEmpty())
        storeName_ = store.field(0).asText();
    store.close();
}

void FichaImporter::AddHistoryLine(db::Field& history)
{
    const std::string stamp = kHistoryTag + FormatDayMonthYearHourMinute(Now());
    if (history.isNull()) {
        std::string line = stamp + kNewProcessText + state_.fichaNumber;
        if (GroupMode()) {
            line += kDeskDocumentsText + state_.docSsp + " " + state_.docDesp;
            const std::string name = TrimBlanks(storeName_);
            if (!name.empty())
                line += kStoreText + name;
        }
        history.setText(line);
    } else {
        history.setText(history.asText() + kHistoryLineBreak + stamp + kUpdatedText + state_.fichaNumber);
    }
}

} // namespace vantrel::import
