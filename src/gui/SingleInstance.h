#pragma once

// One agent per install root: a lock held on the folder TEMP, and a local socket in it through
// which a second start asks the running agent to show its window. Both ends talk only to a peer
// of their own user (SO_PEERCRED): a member of the operators' group who put a socket of their own
// at the name is never told anything, nor obeyed.

#include <QObject>
#include <filesystem>
#include <memory>
#include <string>

class QLocalServer;

namespace vantrel
{

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(std::filesystem::path tempDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process now holds the lock. False when another agent holds it; that agent
    // has then been asked to show its window, where its socket could be reached (see
    // showRequestError). std::runtime_error when TEMP cannot be opened or locked at all (TEMP
    // missing or not a folder): no agent may be assumed to run then.
    bool acquire();
    // After acquire() returned false: empty when the running agent was asked to show its window,
    // else why it could not be (its socket belongs to another user, say).
    const std::string& showRequestError() const { return showRequestError_; }

    // The connections kept open at once; more are closed as they come.
    static constexpr int kMaxPeers = 16;
    // How long a connection may stay without saying anything.
    static constexpr int kPeerTimeoutMs = 5000;
    // How often the socket is checked: a listener that an accept failure closed listens again.
    static constexpr int kListenCheckMs = 1000;

signals:
    void showRequested();

private:
    // Listens on the socket anew, whatever stood at its name (the lock says no agent serves it).
    void Listen();
    void AcceptPending();

    std::filesystem::path tempDir_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
    int peers_ = 0;
    bool listenFailureTold_ = false;
    std::string showRequestError_;
};

} // namespace vantrel
