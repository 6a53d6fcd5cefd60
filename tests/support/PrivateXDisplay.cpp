/*
 * Brings up Xvfb and then openbox on it, and returns from the constructor only when both are ready
 * for use. Xvfb reports its display number through a pipe; the number becomes name_, which openbox
 * and the readiness check get as DISPLAY. The order is fixed: without the number there is no
 * display to name, and the window manager is a client of the server, so the destructor lets go of
 * it first.
 */
#include "support/PrivateXDisplay.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace vantrel::test
{

namespace
{

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr int kWindowManagerAttempts = 3;

// Xvfb writes the display number and a line break to the descriptor once it accepts clients.
std::string ReadDisplayNumber(int fd)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (text.find('\n') == std::string::npos) {
        // The time left is worked out anew in each round, so a number that comes in pieces cannot
        // stretch the wait beyond kStartTimeout.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[32];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means that no write end is open any more, so Xvfb has ended. This works only
        // because the constructor closes its own copy before it reads.
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    // Without the line break the number may be cut short, "1" of "12" for example, so it counts as
    // none.
    const size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

// A window manager that runs announces itself on the root window (EWMH).
bool WaitForWindowManager(ChildProcess& windowManager, const std::vector<std::string>& env)
{
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (windowManager.running() && std::chrono::steady_clock::now() < deadline) {
        // The text is checked too, since xprop reports a missing property in words; only a set one
        // shows a window id.
        const CommandResult check = RunCommand({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, env);
        if (check.exitCode == 0 && check.output.find("window id") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

std::string PrivateXDisplay::MissingProgram()
{
    for (const char* program : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo"}) {
        if (!HaveProgram(program)) {
            return program;
        }
    }
    return {};
}

PrivateXDisplay::PrivateXDisplay()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    try {
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-nolisten",
                                     "tcp"},
            std::vector<std::string>{}, std::filesystem::path{}, fds[1]);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    const std::string number = ReadDisplayNumber(fds[0]);
    ::close(fds[0]);
    if (number.empty()) {
        throw std::runtime_error("Xvfb did not start");
    }
    name_ = ":" + number;

    // Seen once on a busy machine: openbox ended at once. It is started again, and its own
    // words go into the error when it never stays.
    const std::vector<std::string> env{"DISPLAY=" + name_};
    char logName[] = "/tmp/vantrel-openbox-XXXXXX";
    // The log only serves the error message: when mkstemp fails, the path stays empty and openbox
    // is started all the same.
    const int logFd = ::mkstemp(logName);
    if (logFd >= 0) {
        ::close(logFd);
    }
    const std::filesystem::path log = logFd >= 0 ? std::filesystem::path(logName) : std::filesystem::path();
    bool managed = false;
    // An openbox that ends early uses up its attempt at once; one that runs but never announces
    // itself takes the full 15 seconds, so three attempts last about 45 at worst.
    for (int attempt = 0; attempt < kWindowManagerAttempts && !managed; ++attempt) {
        windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, env, log);
        managed = WaitForWindowManager(*windowManager_, env);
    }
    std::string words;
    if (!log.empty()) {
        std::ifstream in(log);
        words.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::error_code ignored;
        std::filesystem::remove(log, ignored);
    }
    if (!managed) {
        throw std::runtime_error("openbox did not start on " + name_ + ": " + words);
    }
}

PrivateXDisplay::~PrivateXDisplay()
{
    windowManager_.reset();
    server_.reset();
}

} // namespace vantrel::test
