#pragma once

// The real agent binary (build/vantrel) run headless on an install root of its own.

#include "support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantrel::test
{

// An install root with Config, TEMP, envio_ag_desp and a fresh desk database at
// DB_DESPACHANTE.GDB (opened by the agent through the embedded engine).
class AgentRoot
{
public:
    AgentRoot();
    const std::filesystem::path& path() const { return dir_.path(); }
    TestDatabase& database() { return *database_; }
    void writeIni(const std::string& serviceHost, int pollIntervalMs, const std::string& extra = {});

    // Config/vantrel.ini of the install root at root: the service's host, the poll interval, and
    // extra lines after them.
    static void WriteIni(const std::filesystem::path& root, const std::string& serviceHost, int pollIntervalMs,
                         const std::string& extra = {});

private:
    TempDir dir_;
    std::unique_ptr<TestDatabase> database_;
};

// A user the agent runs as (root's tests only): its name, for its supplementary groups.
struct RunAs
{
    std::string user;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t umask = 022; // the user's
};

class AgentProcess
{
public:
    // extraEnv: NAME=value entries set after QT_QPA_PLATFORM=offscreen; a bare NAME unsets it.
    // extraArgs follow "--root ROOT" on the command line; runAs, when given, is the user it runs as.
    // mountNamespace, when given (/proc/PID/ns/mnt), is the mount namespace it runs in (root's tests
    // only): there it finds a display server's sockets kept from the rest of the machine.
    explicit AgentProcess(const std::filesystem::path& root, std::vector<std::string> extraEnv = {},
                          std::vector<std::string> extraArgs = {}, const RunAs* runAs = nullptr,
                          const std::filesystem::path& mountNamespace = {});
    ~AgentProcess(); // kills the agent if it still runs
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Polls the condition every 50 ms while the agent runs; true once it holds.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    // Exit code once ended (128 + signal when killed), -1 when still running at the time-out.
    int wait(std::chrono::milliseconds timeout);
    int terminate(std::chrono::milliseconds timeout); // SIGTERM, then wait
    void kill();                                      // SIGKILL, then wait
    std::string stderrText() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::filesystem::path stderrFile_;
};

} // namespace vantrel::test
