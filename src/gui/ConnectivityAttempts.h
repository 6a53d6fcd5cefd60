#pragma once

// The connectivity check's attempts, with no window of their own: up to three TCP connections to
// the service's host, their verdicts due three seconds apart from the start. The check's window
// shows them; an agent without a display runs them alone and says them on standard error.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QTimer;

namespace vantrel
{

class ConnectivityAttempts : public QObject
{
    Q_OBJECT

public:
    static constexpr int kAttemptIntervalMs = 3000;
    // How long an attempt may take to connect: long enough for a host across the Internet, well
    // inside the time between attempts. An attempt starts this long before its verdict is due,
    // so that the verdicts keep their three-second rhythm whether the host refuses at once or
    // never answers.
    static constexpr int kConnectTimeoutMs = 2500;
    static constexpr int kMaxAttempts = 3;
    static constexpr unsigned kHttpPort = 80;

    // endpoint: the transaction endpoint; its host (and port, 80 when the URL names none) is
    // where the attempts connect.
    explicit ConnectivityAttempts(std::string endpoint, QObject* parent = nullptr);
    ~ConnectivityAttempts() override;

    // The attempt line for attempt n: "Tentativa n de 3."
    static QString AttemptText(int n);
    // The host and port of an endpoint URL.
    struct Address
    {
        QString host;
        unsigned port = kHttpPort;
    };
    static Address ServiceAddress(const std::string& endpoint);

    // A connection attempt: starts connecting and calls done(connected) once it knows, from
    // this call or later from the event loop, at the latest after its time-out.
    using Probe = std::function<void(std::function<void(bool connected)> done)>;
    void setConnectionProbe(Probe probe) { probe_ = std::move(probe); }
    // Replaces the attempt with one that knows at once (true: connected).
    void setConnectionAttempt(std::function<bool()> attempt);
    void setAttemptInterval(int ms);
    // The time-out of one attempt with the interval in force.
    int connectTimeoutMs() const;

    // The process-wide number of the next failed attempt to report: it starts at 1 and is never
    // reset in a run, so a second check goes on counting where the first stopped.
    static int attemptNumber();
    static void ResetCounterForTests();

    // The clock starts: the first verdict is due one interval from now.
    void start();
    // The verdict of the attempt under way (one is started when none is, and then only what it
    // knows at once counts): true when connected; otherwise attemptFailed, and the next attempt
    // armed or gaveUp.
    bool CheckConnection();
    // The verdict timer's end: connected() when the attempt connected.
    void onAttemptTimeout();
    // No attempt runs any more; an answer still on its way is ignored.
    void stop();

    // Runs out when the next verdict is due.
    QTimer* attemptTimer = nullptr;

signals:
    void connected();
    // Attempt n (counted over the run) failed.
    void attemptFailed(int n);
    // The last attempt failed: no more are made.
    void gaveUp();

private:
    void ConnectToService(std::function<void(bool)> done);
    void BeginAttempt();
    void AbandonAttempt();
    // Arms the verdict of this check's attempt n, due n intervals after it started, and the start
    // of its connection before it.
    void ScheduleAttempt(int n);

    enum class Outcome
    {
        None,
        Pending,
        Connected,
        Failed
    };

    std::string endpoint_;
    Probe probe_;
    Outcome outcome_ = Outcome::None;
    // Tells a late answer of an abandoned attempt from the current one's.
    unsigned attemptSerial_ = 0;
    int attemptsMade_ = 0;
    QElapsedTimer started_;
    QTimer* attemptStart_ = nullptr;
    int attemptMs_ = kAttemptIntervalMs;
};

} // namespace vantrel
