#pragma once

// Helper programs the fixtures start (a print scheduler) and the short commands they run, without
// a shell.

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantrel::test
{

// True when the program is an executable on PATH (or an executable path).
bool HaveProgram(const std::string& program);

// A program running in the background; its standard output and error go to log (or nowhere).
// Ended by stop() or the destructor: SIGTERM, then SIGKILL when it has not ended in time; it also
// gets SIGTERM when the test process dies.
class ChildProcess
{
public:
    // Throws std::runtime_error when it cannot be started. env: extra "NAME=value" entries.
    // keepFd: a descriptor the program inherits (others are closed on exec as usual).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                 const std::filesystem::path& log = {}, int keepFd = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
};

struct CommandResult
{
    int exitCode = -1;  // -1 when it did not end normally in time
    std::string output; // standard output and error together
};

// Runs a command to its end (killed after timeout) and returns its exit code and output.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace vantrel::test
