#include "gui/Agent.h"

#include "gui/AvisoChegada.h"
#include "gui/MessageBox.h"
#include "gui/Termination.h"
#include "gui/conecta.h"
#include "gui/principal.h"

#include <QApplication>
#include <algorithm>
#include <iostream>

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

Agent::Agent(Settings settings, QObject* parent) : QObject(parent), settings_(std::move(settings)) {}

Agent::~Agent()
{
    FormDestroy();
}

std::optional<int> Agent::Start()
{
    principal_ = std::make_unique<TFrmPrincipal>();
    principal_->setLog(&log_);
    principal_->setPollInterval(settings_.pollIntervalMs);
    // The poll timer runs from the moment the window exists, before start-up.
    principal_->enablePollTimer();
    connect(principal_.get(), &TFrmPrincipal::exitConfirmed, this, [this] { RequestExit(); });
    connect(principal_.get(), &TFrmPrincipal::sessionEnded, this, [this] { RequestExit(); });

    startup_ = RunStartup(settings_, desk_, log_);
    if (!startup_.warning.empty())
        Diagnostic(startup_.warning);
    WireStartup();
    principal_->ShowAtStartup();
    connect(principal_.get(), &TFrmPrincipal::pollTick, this, &Agent::PollTick);

    aviso_ = std::make_unique<TFrmAvisoChegada>();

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
    principal_->setLocationText(FromWindows1252(startup_.config.locationText));
    principal_->setPrintFile(startup_.config.printFile);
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
    principal_->stopPollTimer();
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
            StartTimer();
            return;
        }
        startup_ = std::move(again);
        try {
            WireStartup();
        } catch (const std::exception& e) {
            startup_.error = e.what(); // tried again at the next tick
            ReportError(startup_.error);
            StartTimer();
            return;
        }
    }
    cycle_->Timer1Timer();
    // A cycle told to end has stopped early and closed; the agent now ends as it does on exit.
    if (termination::Requested())
        RequestExit();
}

void Agent::RequestExit(int exitCode)
{
    if (principal_) {
        principal_->stopPollTimer();
        principal_->setExitFlag(true);
    }
    QCoreApplication::exit(exitCode);
}

void Agent::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    try {
        desk_.Shutdown();
    } catch (const std::exception& e) {
        Diagnostic(std::string("closing the database failed: ") + e.what());
    }
    if (principal_)
        principal_->stopPollTimer();
}

void Agent::SetBusy(bool busy)
{
    principal_->setBusy(busy);
}

void Agent::SetLblRes(const std::string& text)
{
    principal_->setLastPollText(FromWindows1252(text));
}

void Agent::SetLblRes2(const std::string& text)
{
    principal_->setCompanyLineText(FromWindows1252(text));
}

void Agent::StopTimer()
{
    principal_->stopPollTimer();
}

void Agent::StartTimer()
{
    if (!principal_->exitFlag())
        principal_->startPollTimer();
}

void Agent::RunConnectivityCheck()
{
    TFrmConecta conecta(startup_.config.endpoint);
    conecta.setUnattended(IsHeadless());
    conecta.setTerminate([this] { RequestExit(); });
    conecta.exec();
}

void Agent::ShowArrivalNotice()
{
    aviso_->ShowArrivalNotice();
}

void Agent::ErrorListAppended(const std::string& ficha)
{
    principal_->appendError(FromWindows1252(ficha));
}

void Agent::PollAnswerChanged()
{
    principal_->setPollAnswer(cycle_->pollAnswer());
}

void Agent::FichaAnswerChanged()
{
    principal_->setFichaAnswer(cycle_->fichaAnswer());
}

void Agent::ReportError(const std::string& message)
{
    MessageBox::ErrorReport(MessageText(message), principal_ && principal_->isVisible() ? principal_.get() : nullptr);
}

bool Agent::StopRequested()
{
    return termination::Requested();
}

void Agent::Diagnostic(const std::string& message)
{
    std::cerr << "vantrel: " << message << std::endl;
}

} // namespace vantrel
