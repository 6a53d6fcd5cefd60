#pragma once

// The connectivity check, opened when the service cannot be reached. It tries up to three times, three
// seconds apart, to open a TCP connection to the service's host while a row of seven squares
// animates, and then ends the agent: three seconds after a successful attempt by itself, after
// three failed ones when the operator presses "&Ok" on the information panel, or by itself a minute
// later when nobody does (an unattended desk must not keep the agent from coming back).

#include "gui/ConnectivityAttempts.h"

#include <QColor>
#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <string>

class QFrame;
class QLabel;
class QTcpSocket;
class QTimer;
class QToolButton;

namespace vantrel
{

class ConnectivityCheck : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kClientWidth = 312;
    static constexpr int kClientHeight = 153;
    static constexpr int kAttemptIntervalMs = ConnectivityAttempts::kAttemptIntervalMs;
    static constexpr int kProgressIntervalMs = 300;
    static constexpr int kCloseDelayMs = 3000;
    // How long the information panel waits for "&Ok" before the window ends the agent by itself.
    static constexpr int kUnansweredCloseMs = 60000;
    static constexpr int kConnectTimeoutMs = ConnectivityAttempts::kConnectTimeoutMs;
    static constexpr int kMaxAttempts = ConnectivityAttempts::kMaxAttempts;
    static constexpr int kSquareCount = 7;
    static constexpr unsigned kHttpPort = ConnectivityAttempts::kHttpPort;
    // Colours as the design stores them: 0x00BBGGRR.
    static constexpr unsigned kSquareColour = 16755027;      // RGB 83, 169, 255
    static constexpr unsigned kHighlightedColour = 16744448; // RGB 0, 128, 255

    static constexpr const char* kCaption = "Vantrel";
    static constexpr const char* kCheckingText = "Verificando conexão com a Internet...";
    static constexpr const char* kConnectedText = "Conexão Ativa.";
    static constexpr const char* kInfoTitle = "Informação";
    static constexpr const char* kInfoLine1 = "Não foi possível  a conexão com a Internet.";
    static constexpr const char* kInfoLine2 = "O programa irá ser fechado para você verificar";
    static constexpr const char* kInfoLine3 = "a sua conexão.";

    struct Intervals
    {
        int attemptMs = kAttemptIntervalMs;
        int progressMs = kProgressIntervalMs;
        int closeMs = kCloseDelayMs;
        int unansweredMs = kUnansweredCloseMs;
    };

    // endpoint: the transaction endpoint; its host (and port, 80 when the URL names none) is
    // where the attempts connect.
    explicit ConnectivityCheck(std::string endpoint, QWidget* parent = nullptr);
    ~ConnectivityCheck() override;

    // The attempt line for attempt n: "Tentativa n de 3."
    static QString AttemptText(int n) { return ConnectivityAttempts::AttemptText(n); }
    // The host and port of an endpoint URL.
    using Address = ConnectivityAttempts::Address;
    static Address ServiceAddress(const std::string& endpoint)
    {
        return ConnectivityAttempts::ServiceAddress(endpoint);
    }
    // The information panel's words on one line, as they go to standard error when nobody can
    // read the panel.
    static QString GiveUpText();
    // 0x00BBGGRR as a colour.
    static QColor FromBgr(unsigned value);

    // A connection attempt: starts connecting and calls done(connected) once it knows, from
    // this call or later from the event loop, at the latest after its time-out.
    using Probe = ConnectivityAttempts::Probe;
    void setConnectionProbe(Probe probe) { attempts_->setConnectionProbe(std::move(probe)); }
    // Replaces the attempt with one that knows at once (true: connected).
    void setConnectionAttempt(std::function<bool()> attempt) { attempts_->setConnectionAttempt(std::move(attempt)); }
    // The time-out of one attempt with the intervals in force.
    int connectTimeoutMs() const { return attempts_->connectTimeoutMs(); }
    void setIntervals(const Intervals& intervals);
    // Called, after terminateRequested(), when the window ends the application.
    void setTerminate(std::function<void()> terminate) { terminate_ = std::move(terminate); }
    // Unattended (on by default without a display): after giving up, the information panel's
    // text goes to standard error and the window ends the application after the closing delay
    // instead of waiting for a click nobody can make.
    void setUnattended(bool unattended) { unattended_ = unattended; }
    bool unattended() const { return unattended_; }
    bool terminated() const { return terminated_; }

    // Process-wide counters: the number of the next failed attempt to report and the square the
    // next animation step highlights. Both start at 1 and are never reset in a run.
    static int attemptNumber() { return ConnectivityAttempts::attemptNumber(); }
    static int highlightedSquare();
    static void ResetCountersForTests();

    // What the window does on its own and on a click.
    void startChecking();
    // The verdict of the attempt under way (one is started when none is, and then only what it
    // knows at once counts): true when connected; otherwise the attempt line, and the next attempt
    // armed or the information panel shown.
    bool CheckConnection() { return attempts_->CheckConnection(); }
    void onAttemptTimeout() { attempts_->onAttemptTimeout(); }
    void onProgressTimeout();
    void onCloseTimeout();
    void onOkClicked();

    // Controls.
    QLabel* computerImage = nullptr;
    QLabel* globeImage = nullptr;
    std::array<QFrame*, kSquareCount> squares{}; // left to right, objects "square1" to "square7"
    QLabel* messageLabel = nullptr;
    QFrame* infoPanel = nullptr;
    QLabel* infoTitle = nullptr;
    QLabel* infoLine1 = nullptr;
    QLabel* infoLine2 = nullptr;
    QLabel* infoLine3 = nullptr;
    QToolButton* okButton = nullptr;
    QTimer* attemptTimer = nullptr; // the attempts' own
    QTimer* progressTimer = nullptr;
    QTimer* closeTimer = nullptr;
    QTimer* unansweredTimer = nullptr; // runs while the information panel waits for "&Ok"

signals:
    // The window ends the application (the glue quits once the modal loop has returned).
    void terminateRequested();

public slots:
    // The window cannot be dismissed: it has no close button and ignores Escape.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void BuildInfoPanel();
    void ShowConnected();
    void ShowAttemptFailed(int n);
    void GiveUp();
    void Terminate();

    ConnectivityAttempts* attempts_ = nullptr;
    std::function<void()> terminate_;
    bool unattended_ = false;
    bool activated_ = false;
    bool terminated_ = false;
};

} // namespace vantrel
