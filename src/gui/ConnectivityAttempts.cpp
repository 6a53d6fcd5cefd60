/*
 * Makes timed TCP connection attempts to an endpoint's host and turns each into a verdict by
 * signal. Two single-shot timers drive an attempt: the first starts the connection, the second
 * asks for the verdict, which reads whatever outcome the probe has stored by then. A failure arms
 * both timers again until the process-wide count reaches its limit. Everything runs from the event
 * loop, so answers may come late and are matched to their attempt by a serial number.
 */
#include "gui/ConnectivityAttempts.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <memory>

namespace vantrel
{

namespace
{
// Stays at kMaxAttempts once that attempt has failed, so a later check in the same run gives up on
// its first failure.
int gAttemptNumber = 1;
} // namespace

ConnectivityAttempts::ConnectivityAttempts(std::string endpoint, QObject* parent)
    : QObject(parent), endpoint_(std::move(endpoint))
{
    probe_ = [this](std::function<void(bool)> done) { ConnectToService(std::move(done)); };

    attemptTimer = new QTimer(this);
    attemptTimer->setObjectName(QStringLiteral("attemptTimer"));
    attemptTimer->setInterval(kAttemptIntervalMs);
    // Armed afresh for each attempt, at its time counted from the start.
    attemptTimer->setSingleShot(true);
    attemptTimer->setTimerType(Qt::PreciseTimer);
    connect(attemptTimer, &QTimer::timeout, this, &ConnectivityAttempts::onAttemptTimeout);
    attemptStart_ = new QTimer(this);
    attemptStart_->setSingleShot(true);
    attemptStart_->setTimerType(Qt::PreciseTimer);
    connect(attemptStart_, &QTimer::timeout, this, [this] {
        if (outcome_ == Outcome::None)
            BeginAttempt();
    });
}

ConnectivityAttempts::~ConnectivityAttempts() = default;

QString ConnectivityAttempts::AttemptText(int n)
{
    return QStringLiteral("Tentativa %1 de %2.").arg(n).arg(kMaxAttempts);
}

ConnectivityAttempts::Address ConnectivityAttempts::ServiceAddress(const std::string& endpoint)
{
    const QUrl url(QString::fromStdString(endpoint));
    return Address{url.host(), static_cast<unsigned>(url.port(static_cast<int>(kHttpPort)))};
}

void ConnectivityAttempts::setConnectionAttempt(std::function<bool()> attempt)
{
    probe_ = [attempt = std::move(attempt)](std::function<void(bool)> done) { done(attempt()); };
}

void ConnectivityAttempts::setAttemptInterval(int ms)
{
    attemptMs_ = ms;
    attemptTimer->setInterval(ms);
}

int ConnectivityAttempts::connectTimeoutMs() const
{
    // At the default 3000 ms, 5/6 gives exactly the 2500 ms cap; an interval of 600 ms gives 500,
    // so a shortened attempt still ends before the next verdict.
    return std::min(kConnectTimeoutMs, attemptMs_ * 5 / 6);
}

int ConnectivityAttempts::attemptNumber()
{
    return gAttemptNumber;
}

void ConnectivityAttempts::ResetCounterForTests()
{
    gAttemptNumber = 1;
}

void ConnectivityAttempts::start()
{
    started_.start();
    attemptsMade_ = 0;
    ScheduleAttempt(1);
}

void ConnectivityAttempts::ScheduleAttempt(int n)
{
    // CheckConnection may be called without start(); the clock then begins here.
    if (!started_.isValid())
        started_.start();
    // Counted from the start rather than from the last verdict, so delays do not add up: for n = 2
    // with 3010 ms elapsed, the connection starts in 490 ms and the verdict falls in 2990 ms.
    const qint64 due = static_cast<qint64>(n) * attemptMs_;
    const qint64 now = started_.elapsed();
    attemptStart_->start(static_cast<int>(std::max<qint64>(0, due - connectTimeoutMs() - now)));
    attemptTimer->start(static_cast<int>(std::max<qint64>(0, due - now)));
}

void ConnectivityAttempts::onAttemptTimeout()
{
    if (CheckConnection())
        emit connected();
}

void ConnectivityAttempts::ConnectToService(std::function<void(bool)> done)
{
    // Connected without blocking, so that the event loop (and the window's animation) goes on
    // while it waits.
    const Address address = ServiceAddress(endpoint_);
    auto* socket = new QTcpSocket(this);
    auto* timeOut = new QTimer(socket);
    timeOut->setSingleShot(true);
    // Shared by the three handlers below, each holding its own copy of settle, so that done is
    // called once whichever signal comes first.
    auto settled = std::make_shared<bool>(false);
    auto settle = [socket, timeOut, settled, done = std::move(done)](bool connected) {
        if (*settled)
            return;
        *settled = true;
        timeOut->stop();
        if (!connected) {
            socket->abort();
            // Deferred because this can run inside a signal of the socket or of its child timer,
            // which goes with it.
            socket->deleteLater();
        }
        // A connection made is left open until the check goes: the agent ends right after anyway.
        done(connected);
    };
    connect(socket, &QTcpSocket::connected, this, [settle] { settle(true); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [settle] { settle(false); });
    connect(timeOut, &QTimer::timeout, this, [settle] { settle(false); });
    timeOut->start(connectTimeoutMs());
    socket->connectToHost(address.host, static_cast<quint16>(address.port));
}

void ConnectivityAttempts::BeginAttempt()
{
    attemptStart_->stop();
    // Set before the probe runs, since a probe may answer within the call and its outcome must not
    // be overwritten.
    outcome_ = Outcome::Pending;
    const unsigned serial = ++attemptSerial_;
    probe_([this, serial, alive = QPointer<ConnectivityAttempts>(this)](bool connected) {
        // The pointer is tested first: the members may be read only while the object lives.
        if (!alive || serial != attemptSerial_ || outcome_ != Outcome::Pending)
            return;
        outcome_ = connected ? Outcome::Connected : Outcome::Failed;
    });
}

void ConnectivityAttempts::AbandonAttempt()
{
    // A late answer of this attempt is ignored; its socket ends at its own time-out.
    ++attemptSerial_;
    outcome_ = Outcome::None;
}

bool ConnectivityAttempts::CheckConnection()
{
    attemptTimer->stop();
    attemptStart_->stop();
    if (outcome_ == Outcome::None)
        BeginAttempt();
    // Still connecting when the verdict is due counts as failed, like a time-out.
    const bool isConnected = outcome_ == Outcome::Connected;
    AbandonAttempt();
    if (isConnected)
        return true;
    emit attemptFailed(gAttemptNumber);
    if (gAttemptNumber >= kMaxAttempts) {
        emit gaveUp();
        return false;
    }
    ++gAttemptNumber;
    // Counts this check alone, for the schedule, while gAttemptNumber counts the run: a check that
    // begins at number 2 reports 2, yet its next verdict is due at two intervals.
    ++attemptsMade_;
    ScheduleAttempt(attemptsMade_ + 1);
    return false;
}

void ConnectivityAttempts::stop()
{
    attemptStart_->stop();
    AbandonAttempt();
    attemptTimer->stop();
}

} // namespace vantrel
