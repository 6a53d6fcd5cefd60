#include "gui/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace vantrel
{

namespace
{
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
    const std::string lockPath = tempDir_.string();
    const QString socketPath = QString::fromStdString((tempDir_ / kSocketFile).string());

    // The lock is held on the folder TEMP itself. A lock file would belong to the operator whose
    // agent made it first; made for that user alone, the next operator's agent could not open it,
    // and made open to the group, it would be one more file others could plant or replace.
    lockFd_ = ::open(lockPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Both failures end the start in a window: in the operator's language.
    if (lockFd_ < 0)
        throw std::runtime_error("Não foi possível abrir a pasta " + lockPath +
                                 " para bloqueá-la: " + std::strerror(errno));
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        // The socket of an agent that died is stale: the lock proves nobody serves it.
        QLocalServer::removeServer(socketPath);
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        if (!server_->listen(socketPath))
            std::cerr << "vantrel: a second start cannot reach this agent: " << server_->errorString().toStdString()
                      << std::endl;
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
    const int error = errno;
    ::close(lockFd_);
    lockFd_ = -1;
    if (error != EWOULDBLOCK)
        throw std::runtime_error("Não foi possível bloquear a pasta " + lockPath + ": " + std::strerror(error));

    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(kSocketWaitMs)) {
        socket.write(kShowCommand);
        if (!socket.waitForBytesWritten(kSocketWaitMs))
            showRequestError_ = socket.errorString().toStdString();
        socket.disconnectFromServer();
    } else {
        showRequestError_ = socket.errorString().toStdString();
    }
    return false;
}

} // namespace vantrel
