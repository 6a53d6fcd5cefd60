#pragma once

// The agent as a whole: start-up, the main window, the arrival notice and the poll cycle wired
// together. It also turns what the poll cycle reports into what the windows show.
//
// Without a display the application has no GUI at all (a QCoreApplication): there is then no main
// window, the poll timer is the agent's own and the connectivity check runs without its window.

#include "config/Settings.h"
#include "import/ActivityLog.h"
#include "import/DeskDatabase.h"
#include "import/PollCycle.h"
#include "import/Startup.h"
#include "service/TransactionProtocol.h"
#include "text/RepeatedLines.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

namespace vantrel
{

class ArrivalNotice;
class DesktopNotice;
class MainWindow;

class Agent : public QObject, public PollCycleEvents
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

    // The main window; only when hasWindow().
    MainWindow& window() { return *mainWindow_; }
    bool hasWindow() const { return mainWindow_ != nullptr; }
    // A second start asks for the window: shown and raised; without one, said on standard error.
    void ShowWindow();
    ArrivalNotice& arrivalNotice();
    PollCycle* cycle() { return cycle_.get(); }
    const StartupResult& startup() const { return startup_; }

    // What the poll cycle reports, shown in the windows.
    void CycleStarted() override;
    void CycleEnded() override;
    void CompanyIdentified(const CompanyIdentity& company) override;
    void PollResult(const std::string& line) override;
    void CheckConnectivity(const std::string& failure) override;
    void PollAnswerReceived(const std::string& answer) override;
    void FichaAnswerReceived(const std::string& answer) override;
    void FichaArrived() override;
    void FichaFailed(const std::string& ficha) override;
    void ReportError(const std::string& message) override;
    void Diagnostic(const std::string& message) override;
    bool StopRequested() override;

private:
    // The connectivity check with nobody to see it: its attempts alone, said on standard error;
    // then the agent ends.
    void CheckConnectivityWithoutWindow(const std::string& failure);
    // Closes the database and stops polling; runs once, however the agent ends.
    void Shutdown();
    // The poll timer runs again, one interval from now, unless the agent is ending.
    void RestartPollTimer();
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
    std::unique_ptr<MainWindow> mainWindow_;
    QTimer* pollTimer_ = nullptr; // the window's, or without a window the agent's own
    bool exiting_ = false;
    std::unique_ptr<ArrivalNotice> arrivalNotice_;
    std::unique_ptr<DesktopNotice> desktopNotice_; // in place of the notice window on Wayland alone
    bool shutDown_ = false;
    RepeatedLines diagnostics_; // standard error: a line repeated within a minute is counted
};

} // namespace vantrel
