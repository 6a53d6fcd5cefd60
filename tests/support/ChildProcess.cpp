/*
 * Starts programs with fork and exec, either in the background under a ChildProcess or to
 * completion in RunCommand. Both prepare the argument pointers and environment strings before the
 * fork and hand them to ExecChild, which redirects the descriptors and replaces the process image.
 * ChildProcess then follows its child through waitpid and pid_, while RunCommand collects the
 * output through a pipe until end of file or the deadline. A program that cannot be executed shows
 * up as exit status 127, not as an exception.
 */
#include "support/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantrel::test
{

namespace
{

// In the child, between fork and exec: only async-signal-safe calls, and putenv on strings the
// parent built beforehand.
[[noreturn]] void ExecChild(std::vector<char*>& argv, std::vector<std::string>& env, int outFd, int keepFd)
{
    // A test process that dies without its destructors still takes its servers with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (outFd >= 0) {
        ::dup2(outFd, STDOUT_FILENO);
        ::dup2(outFd, STDERR_FILENO);
    }
    // With the null device as standard input, a program that reads gets end of file at once
    // instead of waiting on the terminal.
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
    }
    // Clearing the flags here removes close-on-exec in the child alone; the parent's descriptor
    // keeps its own setting.
    if (keepFd >= 0) {
        ::fcntl(keepFd, F_SETFD, 0);
    }
    for (std::string& entry : env) {
        ::putenv(entry.data());
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// The caller's PATH with the administrators' folders added (cupsd, lpadmin live in sbin).
std::string SearchPath()
{
    const char* path = std::getenv("PATH");
    return "PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
}

// The pointers refer to the caller's strings, so argv must outlive them and stay unchanged until
// the exec. The closing null entry is what execvp takes as the end of the list.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers;
    for (const std::string& arg : argv) {
        pointers.push_back(const_cast<char*>(arg.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

bool HaveProgram(const std::string& program)
{
    // A name with a slash is tested as a path and PATH is not consulted, as execvp does.
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // Walks the colon-separated entries. For "/usr/bin:/bin" start goes 0, 9, 14, and 14 is past
    // the size of 13, which ends the loop. An empty entry has end equal to start and is skipped.
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
        start = end + 1;
    }
    // Administrative programs live in sbin, which a test's PATH may lack.
    for (const char* dir : {"/usr/sbin/", "/sbin/"}) {
        if (::access((std::string(dir) + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::filesystem::path& log, int keepFd)
{
    std::vector<char*> pointers = ArgumentPointers(argv);
    std::vector<std::string> environment = env;
    // Added last, so this PATH replaces one that the caller put in env.
    environment.push_back(SearchPath());
    // Close-on-exec affects only this descriptor; the copies that dup2 makes on standard output
    // and error stay open in the program. Append mode keeps what an earlier run wrote to the same
    // log.
    const int outFd = ::open(log.empty() ? "/dev/null" : log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
        ExecChild(pointers, environment, outFd, keepFd);
    }
    // Saved before close, which may overwrite errno.
    const int forkErrno = errno;
    if (outFd >= 0) {
        ::close(outFd);
    }
    if (pid_ < 0) {
        throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(forkErrno));
    }
}

ChildProcess::~ChildProcess()
{
    stop();
}

// Also reaps the child: once waitpid reports its end, pid_ becomes -1, so no later signal can
// reach an unrelated process that was given the same number.
bool ChildProcess::running()
{
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop(std::chrono::milliseconds grace)
{
    // Makes a second stop, or the destructor after an explicit stop, do nothing.
    if (!running()) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (running()) {
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so this wait may block; it leaves no zombie behind.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         std::chrono::milliseconds timeout)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    std::vector<char*> pointers = ArgumentPointers(argv);
    std::vector<std::string> environment = env;
    environment.push_back(SearchPath());
    const pid_t pid = ::fork();
    if (pid == 0) {
        ExecChild(pointers, environment, fds[1], -1);
    }
    ::close(fds[1]);
    CommandResult result;
    if (pid < 0) {
        ::close(fds[0]);
        result.output = std::string("cannot start ") + argv.front();
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        // Recomputed on each pass, so output that keeps arriving cannot extend the timeout. The
        // cast drops fractions: with 0.4 ms left the count is 0 and the command is killed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to go on.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A killed command, or one reaped after the deadline, keeps exitCode at -1; the output read so
    // far is returned either way.
    if (WIFEXITED(status) && std::chrono::steady_clock::now() < deadline) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

} // namespace vantrel::test
