#include "gui/Agent.h"

#include "config/CommandLine.h"
#include "gui/ArrivalNotice.h"
#include "gui/ConnectivityCheck.h"
#include "gui/DesktopNotice.h"
#include "gui/MainWindow.h"
#include "gui/MessageBox.h"
#include "gui/Termination.h"
#include "text/ServiceText.h"

#include <QApplication>
#include <QEventLoop>
#include <algorithm>
#include <iostream>
#include <unistd.h>

namespace vantrel
{

namespace
{
// How long a confirmation in flight may still run once the agent is told to end.
constexpr std::chrono::seconds kConfirmationGrace{3};
// The stop messages separate their two sentences by a carriage return; a line break shows it.
QString ForDisplay(const char* message)
{
    return QString::fromUtf8(message).replace('\r', '\n');
}
} // namespace

Agent::Agent(Settings settings, QObject* parent) : QObject(parent), settings_(std::move(settings))
{
    // A request to end that arrives while the database keeps the thread (a row the desk system
    // holds, a server that no longer answers) must not wait for it: the call is cancelled at once,
    // which ends a lock wait; a server that does not answer the cancel either loses the connection
    // after a moment (its uncommitted work with it; nothing of it was confirmed); and an agent still
    // caught in a call after that, which can only be one attaching to a silent server, holds no
    // work at all and ends where it stands.
    termination::SetHandler([this](termination::Stage stage) {
        switch (stage) {
        case termination::Stage::Arrived:
            desk_.session.interruptCall(false);
            break;
        case termination::Stage::Overdue:
            if (desk_.session.interruptCall(true))
                std::cerr << "vantrel: the database server left the call unanswered after the request to end: "
                             "the call is abandoned"
                          << std::endl;
            break;
        case termination::Stage::Stuck:
            if (desk_.session.inCall()) {
                std::cerr << "vantrel: still waiting on the database server: ending without it" << std::endl;
                ::_exit(0);
            }
            break;
        }
    });
}

Agent::~Agent()
{
    Shutdown();
    termination::SetHandler(nullptr);
    for (const std::string& line : diagnostics_.Flush())
        std::cerr << "vantrel: " << line << std::endl;
}

std::optional<int> Agent::Start()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        // On the offscreen platform nobody sees the window: it is laid out only if something shows
        // it, with what it was given meanwhile.
        mainWindow_ = std::make_unique<MainWindow>(
            nullptr, nullptr, IsHeadless() ? MainWindow::Controls::WhenShown : MainWindow::Controls::AtOnce);
        mainWindow_->setLog(&log_);
        mainWindow_->setPollInterval(settings_.pollIntervalMs);
        pollTimer_ = mainWindow_->pollTimer;
        connect(mainWindow_.get(), &MainWindow::exitConfirmed, this, [this] { RequestExit(); });
        connect(mainWindow_.get(), &MainWindow::sessionEnded, this, [this] { RequestExit(); });
    } else {
        pollTimer_ = new QTimer(this);
        pollTimer_->setSingleShot(true);
        pollTimer_->setInterval(settings_.pollIntervalMs);
    }
    // The poll timer runs from the moment the agent exists, before start-up.
    if (!pollTimer_->isActive())
        pollTimer_->start();

    startup_ = RunStartup(settings_, desk_, log_);
    if (!startup_.warning.empty())
        Diagnostic(startup_.warning);
    WireStartup();
    if (mainWindow_) {
        mainWindow_->ShowAtStartup();
        connect(mainWindow_.get(), &MainWindow::pollTick, this, &Agent::PollTick);
    } else {
        connect(pollTimer_, &QTimer::timeout, this, &Agent::PollTick);
    }

    // Wayland alone (no X11 beside it) lets no window place itself: the arrivals go to the
    // desktop's notification server instead of a window in the corner.
    if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
        desktopNotice_ = std::make_unique<DesktopNotice>();
        Diagnostic("Wayland without X11 (DISPLAY is not set): a window cannot be placed in the corner of the "
                   "screen, so arrivals are shown as desktop notifications");
    }

    if (startup_.stop != StartupResult::Stop::None) {
        ShowStopMessage(startup_.stop);
        return 1;
    }
    if (!startup_.error.empty())
        ReportError(startup_.error);
    return std::nullopt;
}

void Agent::WireStartup()
{
    if (mainWindow_) {
        mainWindow_->setLocationText(FromWindows1252(startup_.config.locationText));
        mainWindow_->setPrintFile(startup_.config.printFile);
    }
    const HttpTimeouts timeouts{std::min(settings_.serviceTimeoutMs, kMaxServiceConnectTimeoutMs),
                                settings_.serviceTimeoutMs};
    cycle_.reset();
    auto transport = std::make_unique<HttpTransport>(startup_.config.endpoint, timeouts, settings_.maxAnswerBytes);
    // A request in flight is abandoned when the agent is told to end. A confirmation gets a moment
    // more: the service may already have recorded it, and the day file should say what the
    // service knows; one that stalls is abandoned all the same.
    transport->setCancelCheck([this]() noexcept {
        if (!termination::Requested())
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (!endRequestSeen_)
            endRequestSeen_ = now;
        return !(cycle_ && cycle_->confirming() && now - *endRequestSeen_ < kConfirmationGrace);
    });
    transport_ = std::move(transport);
    cycle_ = std::make_unique<PollCycle>(desk_, *transport_, log_, startup_.config, startup_.company, *this);
}

void Agent::ShowStopMessage(StartupResult::Stop stop)
{
    pollTimer_->stop();
    MessageBox::Information(
        ForDisplay(stop == StartupResult::Stop::CompanyMissing ? kCompanyMissingMessage : kSspMissingMessage), nullptr);
}

void Agent::PollTick()
{
    // A start-up that failed part way (the database out of reach, say) left no company to poll
    // for: it runs again, whole, before each cycle until it completes.
    if (!startup_.error.empty()) {
        StartupResult again = RetryStartup(settings_, desk_, log_);
        if (again.stop != StartupResult::Stop::None) {
            ShowStopMessage(again.stop);
            RequestExit(1);
            return;
        }
        if (!again.error.empty()) {
            ReportError(again.error);
            RestartPollTimer();
            return;
        }
        startup_ = std::move(again);
        try {
            WireStartup();
        } catch (const std::exception& e) {
            startup_.error = e.what(); // tried again at the next tick
            ReportError(startup_.error);
            RestartPollTimer();
            return;
        }
    }
    cycle_->RunOnce();
    // A cycle told to end has stopped early and closed; the agent now ends as it does on exit.
    if (termination::Requested())
        RequestExit();
}

void Agent::RequestExit(int exitCode)
{
    exiting_ = true;
    if (pollTimer_)
        pollTimer_->stop();
    if (mainWindow_)
        mainWindow_->setExitFlag(true);
    QCoreApplication::exit(exitCode);
}

void Agent::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    try {
        desk_.Shutdown();
    } catch (const std::exception& e) {
        Diagnostic(std::string("closing the database failed: ") + e.what());
    }
    if (pollTimer_)
        pollTimer_->stop();
}

void Agent::ShowWindow()
{
    if (mainWindow_)
        mainWindow_->showFromTray();
    else
        Diagnostic("asked to show the window, but this agent runs without a display and has none");
}

void Agent::CycleStarted()
{
    if (mainWindow_)
        mainWindow_->setBusy(true);
    pollTimer_->stop();
}

void Agent::CycleEnded()
{
    if (mainWindow_)
        mainWindow_->setBusy(false);
    RestartPollTimer();
}

void Agent::RestartPollTimer()
{
    // The window's exit (confirmed, or the session's end) comes through RequestExit as well.
    if (!exiting_)
        pollTimer_->start();
}

void Agent::CompanyIdentified(const CompanyIdentity& company)
{
    if (mainWindow_)
        mainWindow_->setCompany(FromWindows1252(company.ssp), FromWindows1252(company.cpfCnpj));
}

void Agent::PollResult(const std::string& line)
{
    if (mainWindow_)
        mainWindow_->setLastPollText(FromWindows1252(line));
}

void Agent::CheckConnectivity(const std::string& failure)
{
    pollTimer_->stop();
    if (!mainWindow_) {
        CheckConnectivityWithoutWindow(failure);
        return;
    }
    ConnectivityCheck check(startup_.config.endpoint);
    check.setUnattended(IsHeadless());
    // Whatever the check finds, the agent ends after it; the journal says why.
    check.setTerminate([this, failure] {
        Diagnostic("ending: the poll request failed (" + failure + "); the agent ends after the connectivity check");
        RequestExit(kExitServiceUnreachable);
    });
    check.exec();
}

void Agent::CheckConnectivityWithoutWindow(const std::string& failure)
{
    ConnectivityAttempts attempts(startup_.config.endpoint);
    QTimer closeTimer;
    closeTimer.setSingleShot(true);
    closeTimer.setInterval(ConnectivityCheck::kCloseDelayMs);
    QEventLoop loop;
    bool finished = false;
    connect(&closeTimer, &QTimer::timeout, &loop, [&] {
        finished = true;
        loop.quit();
    });
    connect(&attempts, &ConnectivityAttempts::attemptFailed, &loop,
            [this](int n) { Diagnostic("connectivity check: " + ConnectivityAttempts::AttemptText(n).toStdString()); });
    connect(&attempts, &ConnectivityAttempts::connected, &loop, [this, &closeTimer] {
        Diagnostic(std::string("connectivity check: ") + ConnectivityCheck::kConnectedText);
        closeTimer.start();
    });
    connect(&attempts, &ConnectivityAttempts::gaveUp, &loop, [&closeTimer] {
        std::cerr << ConnectivityCheck::GiveUpText().toStdString() << std::endl;
        closeTimer.start();
    });
    attempts.start();
    loop.exec();
    attempts.stop();
    // Told to end while it ran (SIGTERM): the agent ends as asked instead.
    if (!finished)
        return;
    Diagnostic("ending: the poll request failed (" + failure + "); the agent ends after the connectivity check");
    RequestExit(kExitServiceUnreachable);
}

void Agent::PollAnswerReceived(const std::string& answer)
{
    if (mainWindow_)
        mainWindow_->setPollAnswer(answer);
}

void Agent::FichaAnswerReceived(const std::string& answer)
{
    if (mainWindow_)
        mainWindow_->setFichaAnswer(answer);
}

void Agent::FichaArrived()
{
    // Headless there is nothing to draw: rolling the notice in would only hold each ficha of a
    // backlog back by a second.
    if (IsHeadless())
        return;
    if (desktopNotice_) {
        desktopNotice_->ShowArrival();
        return;
    }
    arrivalNotice().ShowArrival();
}

ArrivalNotice& Agent::arrivalNotice()
{
    // Made when a ficha first arrives: an agent that never rolls it (headless, or with nothing
    // to import) need not lay out its window nor paint its picture.
    if (!arrivalNotice_)
        arrivalNotice_ = std::make_unique<ArrivalNotice>();
    return *arrivalNotice_;
}

void Agent::FichaFailed(const std::string& ficha)
{
    if (mainWindow_)
        mainWindow_->appendError(FromWindows1252(ficha));
}

void Agent::ReportError(const std::string& message)
{
    MessageBox::ErrorReport(MessageText(message),
                            mainWindow_ && mainWindow_->isVisible() ? mainWindow_.get() : nullptr);
}

bool Agent::StopRequested()
{
    return termination::Requested();
}

void Agent::Diagnostic(const std::string& message)
{
    for (const std::string& line : diagnostics_.Take(EscapeControlBytes(message), std::chrono::steady_clock::now()))
        std::cerr << "vantrel: " << line << std::endl;
}

} // namespace vantrel
