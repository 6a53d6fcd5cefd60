#pragma once

// The agent as a whole: start-up, the main window, the arrival notice and the poll cycle wired
// together. It is also what the poll cycle asks of the windows.

#include "config/Settings.h"
#include "import/ActivityLog.h"
#include "import/DeskDatabase.h"
#include "import/PollCycle.h"
#include "import/Startup.h"
#include "service/Protocolo.h"

#include <QObject>
#include <chrono>
#include <memory>

namespace vantrel
{

class TFrmPrincipal;
class TFrmAvisoChegada;

class Agent : public QObject, public PollCycleHost
{
    Q_OBJECT
public:
    explicit Agent(Settings settings, QObject* parent = nullptr);
    // Ends as the desk system expects: datasets closed, the transaction committed, the
    // connection closed, the poll timer stopped.
    ~Agent() override;

    // Creates the windows and runs start-up. The exit code to end with when start-up asks the
    // agent to end (no company record, no SSP registration), else nothing.
    std::optional<int> Start();

    // SIGTERM, SIGINT, a confirmed exit, the session's end or the connectivity check: end the
    // message loop in order.
    void RequestExit(int exitCode = 0);

    TFrmPrincipal& window() { return *principal_; }
    PollCycle* cycle() { return cycle_.get(); }
    const StartupResult& startup() const { return startup_; }

    // What the poll cycle asks of the windows.
    void SetBusy(bool busy) override;
    void SetLblRes(const std::string& text) override;
    void SetLblRes2(const std::string& text) override;
    void StopTimer() override;
    void StartTimer() override;
    void RunConnectivityCheck() override;
    void ShowArrivalNotice() override;
    void ErrorListAppended(const std::string& ficha) override;
    void PollAnswerChanged() override;
    void FichaAnswerChanged() override;
    void ReportError(const std::string& message) override;
    void Diagnostic(const std::string& message) override;
    bool StopRequested() override;

private:
    void FormDestroy();
    // The transport and the poll cycle for what start-up found; the location shown.
    void WireStartup();
    void ShowStopMessage(StartupResult::Stop stop);
    // The poll timer's tick: start-up again while it has not completed, then the cycle.
    void PollTick();

    Settings settings_;
    db::DeskDatabase desk_;
    ActivityLog log_;
    StartupResult startup_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<PollCycle> cycle_;
    // When the cancel check of a request first saw the request to end.
    std::optional<std::chrono::steady_clock::time_point> endRequestSeen_;
    std::unique_ptr<TFrmPrincipal> principal_;
    std::unique_ptr<TFrmAvisoChegada> aviso_;
    bool destroyed_ = false;
};

} // namespace vantrel
