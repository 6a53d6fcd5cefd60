/*
 * Prepares an install root and runs the agent on it as a child process, with its standard output
 * and error going to one file. The constructor returns right after the fork, so a test uses
 * waitFor to learn when the agent has got somewhere. The other calls go through running(), which
 * collects the exit status without blocking and keeps it in status_; once that is set, the pid is
 * neither signalled nor waited for again.
 */
#include "support/AgentProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantrel::test
{

AgentRoot::AgentRoot()
{
    for (const char* folder : {"Config", "TEMP", "envio_ag_desp"})
        fs::create_directories(dir_ / folder);
    // The folder must exist first. As dir_ is declared before database_, the database is destroyed
    // before the folder object.
    database_ = std::make_unique<TestDatabase>(dir_ / "DB_DESPACHANTE.GDB");
}

void AgentRoot::writeIni(const std::string& serviceHost, int pollIntervalMs, const std::string& extra)
{
    WriteIni(dir_.path(), serviceHost, pollIntervalMs, extra);
}

void AgentRoot::WriteIni(const fs::path& root, const std::string& serviceHost, int pollIntervalMs,
                         const std::string& extra)
{
    WriteFileBytes(root / "Config" / "vantrel.ini", "[service]\nhost=" + serviceHost + "\n[poll]\ninterval_ms=" +
                                                        std::to_string(pollIntervalMs) + "\n" + extra);
}

AgentProcess::AgentProcess(const fs::path& root, std::vector<std::string> extraEnv, std::vector<std::string> extraArgs,
                           const RunAs* runAs, const fs::path& mountNamespace)
{
    static int counter = 0;
    stderrFile_ = fs::path(VANTREL_TEST_TMP) /
                  ("agent-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".stderr");
    fs::create_directories(stderrFile_.parent_path());
    pid_ = ::fork();
    if (pid_ == 0) {
        // Opened before the namespace and user change, while the path and the rights are still the
        // test's own.
        const int err = ::open(stderrFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!mountNamespace.empty()) {
            const int ns = ::open(mountNamespace.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || ::setns(ns, CLONE_NEWNS) != 0)
                ::_exit(125);
            ::close(ns);
        }
        if (runAs != nullptr) {
            // The groups go first, since after setuid to an ordinary user the process may no
            // longer change them.
            if (::setgid(runAs->gid) != 0 || ::initgroups(runAs->user.c_str(), runAs->gid) != 0 ||
                ::setuid(runAs->uid) != 0)
                ::_exit(126);
            ::umask(runAs->umask);
        }
        // A test process that dies must not leave this child holding ctest's output pipe open
        // (set after the change of user, which clears it).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(err, STDERR_FILENO);
        ::dup2(err, STDOUT_FILENO);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::unsetenv("VANTREL_ROOT");
        // "A=" sets A to an empty value, "A" removes it. putenv keeps the pointer, so kv has to be
        // a reference into extraEnv, which lives until execv.
        for (const auto& kv : extraEnv) {
            if (kv.find('=') == std::string::npos)
                ::unsetenv(kv.c_str());
            else
                ::putenv(const_cast<char*>(kv.c_str()));
        }
        std::vector<char*> argv{const_cast<char*>(VANTREL_BINARY), const_cast<char*>("--root"),
                                const_cast<char*>(root.c_str())};
        for (auto& arg : extraArgs)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(VANTREL_BINARY, argv.data());
        ::_exit(127);
    }
}

AgentProcess::~AgentProcess()
{
    if (running())
        kill();
    std::error_code ec;
    fs::remove(stderrFile_, ec);
}

bool AgentProcess::running()
{
    if (pid_ <= 0 || status_ != -1)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Exit code 3 gives 3, death by SIGTERM gives 128 + 15 = 143.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

bool AgentProcess::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        // Checked once more after the end, as the agent may have met the condition just before it
        // exited.
        if (!running())
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

int AgentProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return running() ? -1 : status_;
}

int AgentProcess::terminate(std::chrono::milliseconds timeout)
{
    if (running())
        ::kill(pid_, SIGTERM);
    return wait(timeout);
}

void AgentProcess::kill()
{
    if (running()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = 128 + SIGKILL;
    }
}

std::string AgentProcess::stderrText() const
{
    std::error_code ec;
    return fs::exists(stderrFile_, ec) ? ReadFileBytes(stderrFile_) : std::string();
}

} // namespace vantrel::test
