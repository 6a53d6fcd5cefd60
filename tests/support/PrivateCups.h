#pragma once

// A CUPS scheduler of the test process's own: configuration, spool, state and logs under a fresh
// folder in /tmp, reached only through a local socket there (what CUPS_SERVER names), with no
// authentication and no printer sharing. Its queues print into files through CUPS's file: device,
// with the generic PDF printer's driver, so a job goes through CUPS's own filters. Stopped, and
// its folder removed, by the destructor.

#include "support/ChildProcess.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::test
{

class PrivateCups
{
public:
    // Throws std::runtime_error (with the scheduler's log) when cupsd does not come up.
    PrivateCups();
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // The scheduler's local socket, for CUPS_SERVER.
    const std::string& server() const { return socket_; }
    std::vector<std::string> env() const { return {"CUPS_SERVER=" + socket_}; }

    // Adds an enabled queue that accepts jobs and writes each one into output(queue). Throws when
    // lpadmin fails.
    void addQueue(const std::string& queue);
    // Makes the queue the scheduler's default destination, the one the print dialog offers first.
    void setDefault(const std::string& queue);
    // Sets the queue to refuse new jobs (cupsreject) with the reason given.
    void rejectJobs(const std::string& queue, const std::string& reason);
    // Where the queue's last job landed.
    std::filesystem::path output(const std::string& queue) const;
    std::string errorLog() const;

    // The first program or file this needs that is not installed; empty when all are.
    static std::string MissingPiece();

private:
    std::filesystem::path root_;
    std::string socket_;
    std::unique_ptr<ChildProcess> cupsd_;
};

} // namespace vantrel::test
