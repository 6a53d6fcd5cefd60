/*
 * Turns the first termination signal into a lasting flag, a readable descriptor and timed handler
 * calls. Install() blocks the signals and starts a detached thread that sleeps in poll on a
 * signalfd; that thread records the signal number, writes the eventfd, then runs the handler stage
 * by stage. The flag and the descriptor are atomics, while the handler is shared under a mutex.
 */
#include "gui/Termination.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace vantrel::termination
{

namespace
{
std::atomic<int> gRequestFd{-1};
std::atomic<int> gSignal{0};

std::mutex& HandlerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(Stage)>& Handler()
{
    static std::function<void(Stage)> handler;
    return handler;
}

void RunHandler(Stage stage)
{
    // Held during the call itself, which is what makes SetHandler wait for a running handler; a
    // handler must therefore not call SetHandler.
    const std::lock_guard lock(HandlerMutex());
    if (Handler())
        Handler()(stage);
}

// Waits for the first request, makes it known, then gives the handler its three calls.
void Watch(int signalFd, int requestFd)
{
    for (;;) {
        pollfd readable{signalFd, POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0 && errno != EINTR)
            return;
        signalfd_siginfo info{};
        bool arrived = false;
        while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            int none = 0;
            // Only a zero is replaced: SIGINT read first and SIGTERM after it leave gSignal at 2.
            gSignal.compare_exchange_strong(none, static_cast<int>(info.ssi_signo));
            arrived = true;
        }
        if (arrived)
            break;
    }
    // gSignal is set before this write, so whoever wakes on fd() already finds Requested() true.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(requestFd, &one, sizeof one);
    RunHandler(Stage::Arrived);
    std::this_thread::sleep_for(std::chrono::milliseconds(kOverdueMs));
    RunHandler(Stage::Overdue);
    // Waits only the remainder, 3500 - 2000 = 1500 ms; time spent inside the handler comes on top.
    std::this_thread::sleep_for(std::chrono::milliseconds(kStuckMs - kOverdueMs));
    RunHandler(Stage::Stuck);
}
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
    const int signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0)
        return false;
    const int requestFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (requestFd < 0) {
        ::close(signalFd);
        return false;
    }
    gRequestFd.store(requestFd);
    // For the life of the process: it ends with it.
    std::thread(Watch, signalFd, requestFd).detach();
    return true;
}

int fd() noexcept
{
    return gRequestFd.load();
}

bool Requested() noexcept
{
    return gSignal.load() != 0;
}

int Signal() noexcept
{
    return gSignal.load();
}

void SetHandler(std::function<void(Stage)> handler)
{
    const std::lock_guard lock(HandlerMutex());
    Handler() = std::move(handler);
}

} // namespace vantrel::termination
