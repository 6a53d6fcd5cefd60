#include "gui/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <pwd.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel
{

namespace
{
const char* const kSocketFile = "vantrel.sock";
const char* const kShowCommand = "show\n";
constexpr int kSocketWaitMs = 2000;

// Who is at the other end of a local socket, when it is not this process's user: "user NAME (uid
// N)", or why it cannot be told. Empty for this user.
std::string OtherUser(qintptr fd)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (fd < 0 || ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::string("a peer that cannot be told (") + std::strerror(errno) + ")";
    if (peer.uid == ::geteuid())
        return {};
    const passwd* entry = ::getpwuid(peer.uid);
    return std::string("user ") + (entry ? entry->pw_name : "?") + " (uid " + std::to_string(peer.uid) + ")";
}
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
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::AcceptPending);
        Listen();
        // An accept that fails (no descriptor left during a flood of connections) makes Qt close
        // the listener without a word: it is opened again, as is one that could not be opened.
        auto* listenCheck = new QTimer(this);
        listenCheck->setInterval(kListenCheckMs);
        connect(listenCheck, &QTimer::timeout, this, [this] {
            if (!server_->isListening())
                Listen();
        });
        listenCheck->start();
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
        if (const std::string other = OtherUser(socket.socketDescriptor()); !other.empty()) {
            showRequestError_ = (tempDir_ / kSocketFile).string() + " is served by " + other + ", not this user";
            socket.abort();
            return false;
        }
        socket.write(kShowCommand);
        if (!socket.waitForBytesWritten(kSocketWaitMs))
            showRequestError_ = socket.errorString().toStdString();
        socket.disconnectFromServer();
    } else {
        showRequestError_ = socket.errorString().toStdString();
    }
    return false;
}

void SingleInstance::Listen()
{
    const QString socketPath = QString::fromStdString((tempDir_ / kSocketFile).string());
    server_->close();
    // The socket of an agent that died is stale: the lock proves nobody of this root serves it.
    QLocalServer::removeServer(socketPath);
    if (server_->listen(socketPath)) {
        listenFailureTold_ = false;
        return;
    }
    // Tried again every second (another member's socket left in the sticky TEMP by an agent that
    // was killed stays until that member's next agent removes it): told once.
    if (!listenFailureTold_)
        std::cerr << "vantrel: a second start cannot reach this agent: " << server_->errorString().toStdString()
                  << std::endl;
    listenFailureTold_ = true;
}

void SingleInstance::AcceptPending()
{
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        if (peers_ >= kMaxPeers || !OtherUser(peer->socketDescriptor()).empty()) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        ++peers_;
        connect(peer, &QObject::destroyed, this, [this] { --peers_; });
        // A connection that says nothing is not kept.
        QTimer::singleShot(kPeerTimeoutMs, peer, [peer] { peer->abort(); });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (peer->readAll().startsWith("show"))
                emit showRequested();
            peer->disconnectFromServer();
        });
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    }
}

} // namespace vantrel
