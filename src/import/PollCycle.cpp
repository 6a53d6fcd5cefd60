#include "import/PollCycle.h"

#include "import/Conversions.h"
#include "import/FichaKeys.h"
#include "service/AnswerCheck.h"
#include "service/AnswerIndex.h"
#include "text/DatePattern.h"
#include "text/ServiceText.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace vantrel
{

namespace
{
// Raised for the life of a scope, lowered however the scope is left.
class ScopedFlag
{
public:
    explicit ScopedFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~ScopedFlag() { flag_ = false; }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;

private:
    bool& flag_;
};

const char* const kStatusPattern = "DD/MM/yy HH:NN:SS";
const char* const kFound = "Processo encontrado.";
const char* const kFoundPlate = "Processo encontrado.  Placa: ";
const char* const kSuccess = "000";
const char* const kAnotherAgentImports = "Outro agente importa as fichas neste banco de dados.";

// An error that says the database connection itself is gone: not the ficha's fault, so it
// ends the cycle instead of putting the ficha on the error list.
struct ConnectionLost : std::runtime_error
{
    ConnectionLost(const std::string& message, bool stall) : std::runtime_error(message), stall(stall) {}
    bool stall; // the server stopped answering (db::DbError::stall())
};

// The service numbers its fichas with decimal numbers (LCRENAVAM.LRFICHA is an integer column).
constexpr std::size_t kMaxFichaNumberDigits = 20;

bool IsFichaNumber(std::string_view text)
{
    return !text.empty() && text.size() <= kMaxFichaNumberDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A ficha number as the error list and the failure line name it: one that is no number may be
// megabytes long, and only its start is kept (the log line writes its control bytes \xNN).
std::string FichaForLog(const std::string& ficha)
{
    return ficha.size() <= kMaxFichaNumberDigits ? ficha : ficha.substr(0, kMaxFichaNumberDigits) + "...";
}

// Fails the ficha before its number is sent on, stored or logged.
void CheckFichaNumber(const std::string& number, const std::string& key)
{
    if (!IsFichaNumber(number))
        throw std::runtime_error(key + ": " + QuoteServiceText(number, '\'') + " is not a ficha number (a decimal " +
                                 "number of at most " + std::to_string(kMaxFichaNumberDigits) + " digits)");
}

} // namespace

int ParsePollCount(const std::string& text)
{
    const auto value = import::ParseInteger(text);
    if (!value)
        throw std::runtime_error(QuoteServiceText(text, '\'') + " is not a valid integer value (QUANTIDADE_PROC)");
    return *value;
}

PollCycle::PollCycle(db::DeskDatabase& desk, Transport& transport, ActivityLog& log, const StartupConfig& config,
                     const CompanyIdentity& company, PollCycleEvents& events)
    : desk_(desk), transport_(transport), log_(log), config_(config), company_(company), events_(events),
      importer_(desk, config.groupFlagFile)
{
    importer_.stopRequested = [this] { return events_.StopRequested(); };
}

PollCycle::~PollCycle() = default;

bool PollCycle::IsOnErrorList(const std::string& ficha) const
{
    for (const auto& entry : errorList_) {
        if (entry == ficha)
            return true;
    }
    return false;
}

RequestFields PollCycle::CompanyFields(const char* code) const
{
    return {std::string("CODIGO_TR=") + code, "SSP=" + company_.ssp, "CPF_CNPJ=" + company_.cpfCnpj};
}

std::string PollCycle::Post(const RequestFields& fields)
{
    return transport_.PostTransaction(fields);
}

void PollCycle::RunOnce()
{
    if (running_)
        return;
    running_ = true;
    try {
        RunCycle();
        stallReported_ = false;
    } catch (const RequestCancelled& e) {
        // The agent is ending: no error to report, the cycle closes as any does.
        events_.Diagnostic(std::string("poll cycle stopped: ") + e.what());
    } catch (const std::exception& e) {
        bool stall = false;
        const auto* dbError = dynamic_cast<const db::DbError*>(&e);
        if (dbError && events_.StopRequested() && db::Session::IsCancelled(*dbError)) {
            events_.Diagnostic(std::string("poll cycle stopped: ") + e.what());
        } else {
            if (dbError && desk_.session.IsLost(*dbError)) {
                desk_.session.reset();
                stall = dbError->stall();
            } else if (const auto* lost = dynamic_cast<const ConnectionLost*>(&e)) {
                desk_.session.reset();
                stall = lost->stall;
            }
            // A server that stays silent is told of once, however many cycles find it so.
            if (!(stall && stallReported_))
                events_.ReportError(e.what());
            stallReported_ = stallReported_ || stall;
        }
    } catch (...) {
        // Whatever it was, the cycle must close and the next one be armed.
        events_.ReportError("A consulta ao serviço falhou com um erro desconhecido");
    }
    CloseCycle();
    running_ = false;
}

void PollCycle::RunCycle()
{
    events_.CycleStarted();
    desk_.OpenMainDatasets();

    events_.CompanyIdentified(company_);

    // Taken before the poll: an answer read while another agent imports could offer fichas that it
    // confirms meanwhile, and they would be fetched and stored a second time.
    if (!desk_.TryTakeImportLock()) {
        events_.PollResult(FormatDateTime(kStatusPattern, Now()) + " - " + kAnotherAgentImports);
        if (!passedOver_)
            events_.Diagnostic("another agent imports into this database: its cycles pass until it is gone");
        passedOver_ = true;
        return;
    }
    if (passedOver_)
        events_.Diagnostic("no other agent imports into this database now: this one imports");
    passedOver_ = false;

    std::string body;
    try {
        body = Post(CompanyFields("200"));
    } catch (const RequestCancelled&) {
        throw; // told to end: no connectivity check
    } catch (const std::exception& e) {
        events_.Diagnostic(std::string("poll request failed: ") + e.what());
        // The check may keep this agent a while before it ends: the other desks go on meanwhile.
        desk_.ReleaseImportLock();
        events_.CheckConnectivity(e.what());
        body.clear();
    }

    LoadAnswer(body, config_.responseFile, pollAnswer_);
    pollIndex_ = AnswerIndex(pollAnswer_);
    events_.PollAnswerReceived(pollAnswer_);

    const std::string now = FormatDateTime(kStatusPattern, Now());
    const std::string result = LookupKey(Key("CODIGO_RETORNO"), pollAnswer_);
    events_.PollResult(now + " - " +
                       (result == kSuccess ? std::string(kFound) : LookupKey(Key("DESCRICAO_RETORNO"), pollAnswer_)));

    if (LookupKey(Key("CODIGO_TR"), pollAnswer_) != "200" || LookupKey(Key("SSP"), pollAnswer_) != company_.ssp ||
        LookupKey(Key("CPF_CNPJ"), pollAnswer_) != company_.cpfCnpj || result != kSuccess)
        return;
    const std::string countText = LookupKey(Key("QUANTIDADE_PROC"), pollAnswer_);
    if (countText == "0")
        return;
    const int count = ParsePollCount(countText);
    // Items the poll answer does not hold are fetched with an empty number; only the first of them
    // is, so a count far above the fichas offered costs one fetch more, not billions.
    static constexpr std::string_view kFichaNumbers[] = {"LRFICHA"};
    for (const int n : pollIndex_.ItemsToVisit(kFichaNumbers, count)) {
        if (events_.StopRequested())
            throw RequestCancelled("the agent is ending");
        ImportOneFicha(n);
    }
}

void PollCycle::ImportOneFicha(int itemNumber)
{
    // Until the ficha answer has named the ficha, it is known by the number requested for it.
    std::string ficha = pollIndex_.Lookup(IndexedKey("LRFICHA", itemNumber));
    bool confirming = false;
    try {
        // An absent number is sent empty, as the service expects; anything else must be a number.
        if (!ficha.empty())
            CheckFichaNumber(ficha, "LRFICHA" + std::to_string(itemNumber));
        RequestFields fetch = CompanyFields("250");
        fetch.push_back("LRFICHA=" + ficha);
        const std::string body = Post(fetch);
        LoadAnswer(body, config_.responseFile, fichaAnswer_);
        events_.FichaAnswerReceived(fichaAnswer_);
        // An answer cut short by a NUL, or with a key planted in a value, is not read at all.
        CheckFichaAnswer(body, fichaAnswer_, import::ReadsFichaKey);

        events_.PollResult(FormatDateTime(kStatusPattern, Now()) + " - " + kFoundPlate +
                           LookupKey(Key("VEIPLACA"), fichaAnswer_));

        if (LookupKey(Key("CODIGO_TR"), fichaAnswer_) != "250" || LookupKey(Key("SSP"), fichaAnswer_) != company_.ssp ||
            LookupKey(Key("CPF_CNPJ"), fichaAnswer_) != company_.cpfCnpj ||
            LookupKey(Key("CODIGO_RETORNO"), fichaAnswer_) != kSuccess)
            return;
        const std::string answered = LookupKey(Key("LRFICHA"), fichaAnswer_);
        CheckFichaNumber(answered, "LRFICHA");
        if (IsOnErrorList(answered))
            return;
        ficha = answered;
        // Told to end between the fetch and the import: nothing of the ficha is written, and the
        // service offers it again at the next start.
        if (events_.StopRequested())
            throw RequestCancelled("the agent is ending");

        importer_.ReadProcessRecordValues(fichaAnswer_);
        importer_.ReadVehicleOwnerValues(fichaAnswer_);
        importer_.ReadItemCounts(fichaAnswer_);
        importer_.WriteProcessRecord(pollIndex_, itemNumber);
        importer_.ImportValues();
        importer_.ImportPendencies();
        importer_.ImportBankGuides();
        importer_.ImportVehicle();
        importer_.ImportOwner();
        importer_.AppendAccessHistory();

        RequestFields confirm = CompanyFields("300");
        confirm.push_back("LRFICHA=" + ficha);
        confirming = true;
        {
            const ScopedFlag flag(confirming_);
            Post(confirm);
        }
        confirming = false;

        const std::string plate = LookupKey(Key("VEIPLACA"), fichaAnswer_);
        const auto& state = importer_.state();
        if (importer_.GroupMode())
            log_.AppendLogLine(ActivityLog::CompletionLineGroup(Now(), ficha, plate, state.docSsp, state.docDesp,
                                                                importer_.storeName()));
        else
            log_.AppendLogLine(ActivityLog::CompletionLinePlain(Now(), ficha, plate));
        SaveDayFileAfterLine();

        events_.FichaArrived();
    } catch (const RequestCancelled& e) {
        // A confirmation abandoned is a failed confirmation: the ficha is stored, not confirmed.
        if (!confirming)
            throw;
        FailFicha(ficha, e.what());
    } catch (const db::DbError& e) {
        // Told to end while the database kept the ficha waiting: as when told to end between two
        // of its items; what it posted is treated as a failed ficha's is.
        if (events_.StopRequested() && db::Session::IsCancelled(e))
            throw RequestCancelled(std::string("the agent is ending: ") + e.what());
        if (desk_.session.IsLost(e))
            throw ConnectionLost(e.what(), e.stall());
        FailFicha(ficha, e.what());
    } catch (const std::exception& e) {
        FailFicha(ficha, e.what());
    }
}

void PollCycle::DiscardUnpostedRecords()
{
    for (db::Dataset* dataset : {&desk_.processRecords, &desk_.vehicles, &desk_.owners}) {
        if (dataset->state() == db::Dataset::State::Insert || dataset->state() == db::Dataset::State::Edit)
            dataset->cancel();
    }
    for (db::Dataset* dataset : {&desk_.values, &desk_.pendencies, &desk_.bankGuides, &desk_.accessHistory})
        dataset->close();
}

void PollCycle::FailFicha(const std::string& number, const std::string& reason)
{
    const std::string ficha = FichaForLog(number);
    // A ficha that failed before is passed over in silence, also when it fails again before its
    // answer could be checked (a fetch that fails at every poll, a number refused at every poll):
    // one line in the log and one entry in the list for the run.
    const bool failedBefore = IsOnErrorList(ficha);
    if (!failedBefore)
        events_.Diagnostic("ficha " + QuoteServiceText(number, '\0') + " failed: " + reason);
    try {
        DiscardUnpostedRecords();
    } catch (const std::exception& e) {
        events_.Diagnostic(std::string("discarding the unposted record failed: ") + e.what());
    }
    if (failedBefore)
        return;
    errorList_.push_back(ficha);
    events_.FichaFailed(ficha);
    log_.AppendLogLine(ActivityLog::FailureLine(Now(), ficha));
    SaveDayFileAfterLine();
}

void PollCycle::SaveDayFileAfterLine()
{
    // Every ficha confirmed to the service has its line on disk before the next one is fetched,
    // whatever ends the agent after it.
    try {
        log_.AppendToDayFile(config_.dayFileDir, Now());
    } catch (const std::exception& e) {
        events_.Diagnostic(std::string("saving the day file failed: ") + e.what());
    }
}

void PollCycle::CloseCycle()
{
    // Each closing step runs even when an earlier one failed, so the cycle always ends (and the
    // next one is armed): the agent recovers by itself once the database or the disk is sound again.
    try {
        desk_.CloseCycleDatasets();
    } catch (const std::exception& e) {
        events_.ReportError(e.what());
    }
    desk_.ReleaseImportLock();
    std::error_code ec;
    fs::remove(config_.responseFile, ec);
    try {
        if (!log_.empty())
            log_.SaveDayFile(config_.dayFileDir, Now());
    } catch (const std::exception& e) {
        events_.ReportError(e.what());
    }
    events_.CycleEnded();
}

} // namespace vantrel
