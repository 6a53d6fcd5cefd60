#pragma once

// One poll cycle: ask the service how many fichas wait, fetch each, import it into the desk
// tables, confirm it, log it and report its arrival. Plain C++: what the cycle has to tell or ask
// goes through PollCycleEvents, and whoever runs it (the agent's windows, a test) decides what to
// show.

#include "config/Settings.h"
#include "import/ActivityLog.h"
#include "import/DeskDatabase.h"
#include "import/FichaImport.h"
#include "service/AnswerIndex.h"
#include "service/TransactionProtocol.h"

#include <string>
#include <vector>

namespace vantrel
{

// What a poll cycle reports as it runs, and what it asks of whoever runs it. Texts are
// Windows-1252 bytes unless said otherwise.
class PollCycleEvents
{
public:
    virtual ~PollCycleEvents() = default;
    // A cycle begins: the poll timer stands still and the agent shows that it is busy, at once,
    // because the cycle keeps the thread until CycleEnded.
    virtual void CycleStarted() {}
    // The cycle has closed, however it went: the next one is due one poll interval from now.
    virtual void CycleEnded() {}
    // The company this cycle polls for.
    virtual void CompanyIdentified(const CompanyIdentity& /*company*/) {}
    // The outcome of the latest request as a dated line: the poll's, then each fetch's.
    virtual void PollResult(const std::string& /*line*/) {}
    // The poll request failed (failure: the transport's reason): whether the service can be reached
    // at all is checked now. Modal; the check ends the agent.
    virtual void CheckConnectivity(const std::string& /*failure*/) {}
    // The poll answer and each ficha's answer as they were read back from the response file.
    virtual void PollAnswerReceived(const std::string& /*answer*/) {}
    virtual void FichaAnswerReceived(const std::string& /*answer*/) {}
    // A ficha was stored, confirmed to the service and logged.
    virtual void FichaArrived() {}
    // A ficha failed; it is now at the end of the error list.
    virtual void FichaFailed(const std::string& /*ficha*/) {}
    virtual void ReportError(const std::string& /*message*/) {} // the default error report (UTF-8 or bytes)
    virtual void Diagnostic(const std::string& /*message*/) {}  // standard error only
    // The agent has been told to end: the cycle stops at its next boundary between requests or
    // fichas, and closes as a cycle does. Asked often; must be cheap.
    virtual bool StopRequested() { return false; }
};

class PollCycle
{
public:
    PollCycle(db::DeskDatabase& desk, Transport& transport, ActivityLog& log, const StartupConfig& config,
              const CompanyIdentity& company, PollCycleEvents& events);
    ~PollCycle();
    PollCycle(const PollCycle&) = delete;
    PollCycle& operator=(const PollCycle&) = delete;

    // One cycle, run when the poll timer runs out. Never throws: an error that escapes a ficha's
    // frame is reported, and the cycle's closing steps still run and end it.
    void RunOnce();

    bool IsOnErrorList(const std::string& ficha) const;
    const std::vector<std::string>& errorList() const { return errorList_; }
    const std::string& pollAnswer() const { return pollAnswer_; }
    const std::string& fichaAnswer() const { return fichaAnswer_; }
    bool running() const { return running_; }
    // True while the confirmation of a stored ficha is on its way to the service.
    bool confirming() const { return confirming_; }
    const import::FichaImporter& importer() const { return importer_; }

private:
    void RunCycle();
    void ImportOneFicha(int itemNumber);
    void FailFicha(const std::string& ficha, const std::string& reason);
    void CloseCycle();
    // The day file as the log stands now; a failure is told on standard error (the end of the
    // cycle saves it again and reports).
    void SaveDayFileAfterLine();
    std::string Post(const RequestFields& fields);
    RequestFields CompanyFields(const char* code) const;
    void DiscardUnpostedRecords();

    db::DeskDatabase& desk_;
    Transport& transport_;
    ActivityLog& log_;
    const StartupConfig& config_;
    const CompanyIdentity& company_;
    PollCycleEvents& events_;
    import::FichaImporter importer_;
    std::vector<std::string> errorList_;
    std::string pollAnswer_;
    AnswerIndex pollIndex_; // the poll answer, read once per offered ficha
    std::string fichaAnswer_;
    bool running_ = false;
    bool confirming_ = false;
    bool passedOver_ = false; // the last cycle found another agent importing
    // A stall of the database server has been reported, and no cycle has reached it since: said
    // once, not again by every cycle while it lasts.
    bool stallReported_ = false;
};

// ¿QUANTIDADE_PROC¿ as a whole number (optional sign, decimal digits); std::runtime_error otherwise,
// quoting at most a few hundred bytes of the text.
int ParsePollCount(const std::string& text);

} // namespace vantrel
