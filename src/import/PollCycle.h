#pragma once

// One poll cycle: ask the service how many fichas wait, fetch each, import it into the desk
// tables, confirm it, log it and raise the arrival notice. Plain C++: the main window, the
// connectivity check and the notice are reached through PollCycleHost.

#include "config/Settings.h"
#include "import/ActivityLog.h"
#include "import/DeskDatabase.h"
#include "import/FichaImport.h"
#include "service/Procurar.h"
#include "service/Protocolo.h"

#include <string>
#include <vector>

namespace vantrel
{

// What the cycle asks of the windows. Texts are Windows-1252 bytes unless said otherwise.
class PollCycleHost
{
public:
    virtual ~PollCycleHost() = default;
    virtual void SetBusy(bool /*busy*/) {}                          // lblAviso shown and repainted at once
    virtual void SetLblRes(const std::string& /*text*/) {}          // result of the last poll or fetch
    virtual void SetLblRes2(const std::string& /*text*/) {}         // company identity line
    virtual void StopTimer() {}                                     // Timer1
    virtual void StartTimer() {}                                    // Timer1, one interval from now
    virtual void RunConnectivityCheck() {}                          // modal; it ends the application
    virtual void ShowArrivalNotice() {}                             //
    virtual void ErrorListAppended(const std::string& /*ficha*/) {} // ListErro gets the ficha at its end
    virtual void PollAnswerChanged() {}                             // Memo_Resposta follows its holder
    virtual void FichaAnswerChanged() {}                            // Memo_2 follows its holder
    virtual void ReportError(const std::string& /*message*/) {}     // the default error report (UTF-8 or bytes)
    virtual void Diagnostic(const std::string& /*message*/) {}      // standard error only
    // The agent has been told to end: the cycle stops at its next boundary between requests or
    // fichas, and closes as a cycle does. Asked often; must be cheap.
    virtual bool StopRequested() { return false; }
};

class PollCycle
{
public:
    PollCycle(db::DeskDatabase& desk, Transport& transport, ActivityLog& log, const StartupConfig& config,
              const CompanyIdentity& company, PollCycleHost& host);
    ~PollCycle();
    PollCycle(const PollCycle&) = delete;
    PollCycle& operator=(const PollCycle&) = delete;

    // One cycle (the poll timer's handler). Never throws: an error that escapes a ficha's frame is
    // reported, and the cycle's closing steps still run and re-arm the timer.
    void Timer1Timer();

    bool IsOnErrorList(const std::string& ficha) const;
    const std::vector<std::string>& errorList() const { return errorList_; }
    const std::string& pollAnswer() const { return pollAnswer_; }   // Memo_Resposta
    const std::string& fichaAnswer() const { return fichaAnswer_; } // Memo_2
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
    PollCycleHost& host_;
    import::FichaImporter importer_;
    std::vector<std::string> errorList_;
    std::string pollAnswer_;
    AnswerIndex pollIndex_; // the poll answer, read once per offered ficha
    std::string fichaAnswer_;
    bool running_ = false;
    bool confirming_ = false;
};

// ¿QUANTIDADE_PROC¿ as a whole number (optional sign, decimal digits); std::runtime_error otherwise,
// quoting at most a few hundred bytes of the text.
int ParsePollCount(const std::string& text);

} // namespace vantrel
