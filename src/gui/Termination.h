#pragma once

// The requests to end the agent: SIGTERM, SIGINT and SIGHUP. They are blocked in every thread and
// read from a signalfd by a watcher thread of their own, so that a request is seen also while the
// agent's thread waits on the database or the service: the event loop learns of it between cycles
// (a notifier on fd()), the poll cycle and its requests through Requested(), and a call on the
// database that keeps the thread is interrupted through the handler.

#include <functional>

namespace vantrel::termination
{

// Blocks the three signals in the calling thread, and so in every thread started after it (call it
// first in main: the Firebird client installs handlers of its own that would tear the connection
// away before the agent commits), opens the signalfd and starts the watcher. SIGPIPE is ignored: a
// closed standard error must not end the agent in the middle of a cycle. False (errno set) when it
// cannot be done.
bool Install();

// Readable once a request has arrived (and from then on), -1 before Install().
int fd() noexcept;

// True once a request has arrived. Safe to call from any thread and from libcurl's callbacks:
// never throws, never blocks.
bool Requested() noexcept;

// The first signal that asked the agent to end, 0 while none has.
int Signal() noexcept;

// What the watcher does, on its own thread, once a request has arrived: the handler is called at
// once (Arrived), then, while the process still runs, kOverdue later (Overdue) and kStuck later
// (Stuck). SetHandler(nullptr) returns only once no call of the old handler is running, and none
// is made after it.
enum class Stage
{
    Arrived,
    Overdue,
    Stuck
};
inline constexpr int kOverdueMs = 2000;
inline constexpr int kStuckMs = 3500;
void SetHandler(std::function<void(Stage)> handler);

} // namespace vantrel::termination
