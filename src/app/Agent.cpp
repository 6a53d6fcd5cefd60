/*
 * Wires start-up, the main window, the HTTP transport and the poll cycle together. Start builds
 * them in order; from then on each tick of the window's timer runs the cycle, which was handed
 * this object and so reaches the window, the timer and the dialogs through the methods below. Byte
 * strings for the window are converted from Windows-1252 on the way. Start must have run before
 * those methods are used, since most of them use the window or the cycle unchecked.
 */
#include "app/Agent.h"

#include "app/MessageBox.h"
#include "app/principal.h"
#include "feedback/AvisoChegada.h"
#include "service/conecta.h"

#include <QApplication>

#include <algorithm>
#include <iostream>

namespace vantrel
{

namespace
{
// The stop messages separate their two sentences by a carriage return; a line break shows it.
QString ForDisplay(const char* message)
{
    return QString::fromUtf8(message).replace('\r', '\n');
}
} // namespace

Agent::Agent(Settings settings, QObject* parent) : QObject(parent), settings_(std::move(settings))
{
}

Agent::~Agent()
{
    FormDestroy();
}

// Returns 1 as the exit code when start-up found a reason to stop, and nothing when the program is
// to go on. A plain start-up error is reported but does not end the program.
std::optional<int> Agent::Start()
{
    principal_ = std::make_unique<TFrmPrincipal>();
    principal_->setLog(&log_);
    principal_->setPollInterval(settings_.pollIntervalMs);
    // The poll timer runs from the moment the window exists, before start-up.
    principal_->enablePollTimer();
    connect(principal_.get(), &TFrmPrincipal::exitConfirmed, this, &Agent::RequestExit);

    startup_ = RunStartup(settings_, desk_, log_);
    principal_->setLocationText(FromWindows1252(startup_.config.locationText));
    principal_->setPrintFile(startup_.config.printFile);
    principal_->ShowAtStartup();

    // The first timeout is the service timeout capped at kMaxServiceConnectTimeoutMs; the second
    // is the setting unchanged.
    const HttpTimeouts timeouts{std::min(settings_.serviceTimeoutMs, kMaxServiceConnectTimeoutMs),
                                settings_.serviceTimeoutMs};
    transport_ = std::make_unique<HttpTransport>(startup_.config.endpoint, timeouts);
    cycle_ = std::make_unique<PollCycle>(desk_, *transport_, log_, startup_.config, startup_.company, *this);
    // Connected only once cycle_ exists: the timer is enabled much earlier, and a tick from that
    // time must not reach a null cycle.
    connect(principal_.get(), &TFrmPrincipal::pollTick, this, [this] { cycle_->Timer1Timer(); });

    aviso_ = std::make_unique<TFrmAvisoChegada>();

    switch (startup_.stop) {
    case StartupResult::Stop::CompanyMissing:
        principal_->stopPollTimer();
        MessageBox::Information(ForDisplay(kCompanyMissingMessage), nullptr);
        return 1;
    case StartupResult::Stop::SspMissing:
        principal_->stopPollTimer();
        MessageBox::Information(ForDisplay(kSspMissingMessage), nullptr);
        return 1;
    case StartupResult::Stop::None:
        break;
    }
    if (!startup_.error.empty())
        ReportError(startup_.error);
    return std::nullopt;
}

void Agent::RequestExit()
{
    if (principal_) {
        principal_->stopPollTimer();
        // The flag keeps StartTimer from restarting the timer if a cycle finishes after the exit
        // was requested.
        principal_->setExitFlag(true);
    }
    QCoreApplication::quit();
}

void Agent::FormDestroy()
{
    // The destructor calls this too, so a second call has to do nothing.
    if (destroyed_)
        return;
    destroyed_ = true;
    // This runs inside the destructor, where an escaping exception would terminate the program; a
    // failed shutdown is therefore only written to the error stream.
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

void Agent::ErrorListChanged()
{
    QStringList fichas;
    for (const auto& ficha : cycle_->errorList())
        fichas << FromWindows1252(ficha);
    principal_->setErrors(fichas);
}

void Agent::AnswersChanged()
{
    principal_->setPollAnswer(cycle_->pollAnswer());
    principal_->setFichaAnswer(cycle_->fichaAnswer());
}

void Agent::ReportError(const std::string& message)
{
    MessageBox::ErrorReport(MessageText(message), principal_ && principal_->isVisible() ? principal_.get() : nullptr);
}

void Agent::Diagnostic(const std::string& message)
{
    std::cerr << "vantrel: " << message << std::endl;
}

} // namespace vantrel
