#include "gui/Termination.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace vantrel::termination
{

namespace
{
std::atomic<int> gFd{-1};
std::atomic<int> gSignal{0};
} // namespace

bool Install()
{
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        return false;
    gFd.store(fd);
    return true;
}

int fd() noexcept
{
    return gFd.load();
}

bool Requested() noexcept
{
    const int fd = gFd.load();
    if (fd >= 0) {
        signalfd_siginfo info{};
        while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            int none = 0;
            gSignal.compare_exchange_strong(none, static_cast<int>(info.ssi_signo));
        }
    }
    return gSignal.load() != 0;
}

int Signal() noexcept
{
    return gSignal.load();
}

} // namespace vantrel::termination
