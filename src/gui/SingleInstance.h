#pragma once

// One agent per install root: a lock held on the folder TEMP, and a local socket in it through
// which a second start asks the running agent to show its window.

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

signals:
    void showRequested();

private:
    std::filesystem::path tempDir_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
    std::string showRequestError_;
};

} // namespace vantrel
