/*
 * Lets one agent run per temp folder. The first process takes a file lock and listens on a local
 * socket; a later one fails to get the lock, asks the first through the socket to show itself, and
 * gets false from acquire. The lock lasts as long as lockFd_ stays open.
 */
#include "app/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vantrel
{

namespace
{
const char* const kLockFile = "vantrel.lock";
const char* const kSocketFile = "vantrel.sock";
const char* const kShowCommand = "show\n";
constexpr int kSocketWaitMs = 2000;
} // namespace

SingleInstance::SingleInstance(std::filesystem::path tempDir, QObject* parent)
    : QObject(parent), tempDir_(std::move(tempDir))
{
}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

bool SingleInstance::acquire()
{
    std::error_code ec;
    std::filesystem::create_directories(tempDir_, ec);
    const std::string lockPath = (tempDir_ / kLockFile).string();
    const QString socketPath = QString::fromStdString((tempDir_ / kSocketFile).string());

    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Without LOCK_NB a second process would wait here until the first ended. The kernel drops the
    // lock when its holder dies, so a leftover lock file blocks nobody.
    if (lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        // The socket of an agent that died is stale: the lock proves nobody serves it.
        QLocalServer::removeServer(socketPath);
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        server_->listen(socketPath);
        connect(server_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* peer = server_->nextPendingConnection()) {
                connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                    if (peer->readAll().startsWith("show"))
                        emit showRequested();
                    peer->disconnectFromServer();
                });
                connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            }
        });
        return true;
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }

    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(kSocketWaitMs)) {
        socket.write(kShowCommand);
        // Writing only fills a buffer; with no event loop needed, this wait pushes the command out
        // before the socket goes away.
        socket.waitForBytesWritten(kSocketWaitMs);
        socket.disconnectFromServer();
    }
    // False whether or not the other process could be reached.
    return false;
}

} // namespace vantrel
