#pragma once

// The requests to end the agent: SIGTERM, SIGINT and SIGHUP. They are blocked in every thread and
// read from a signalfd, by the event loop between cycles (a notifier on fd()) and by the poll
// cycle and its requests through Requested(), so that a long cycle ends within a few seconds too.

namespace vantrel::termination
{

// Blocks the three signals in the calling thread, and so in every thread started after it (call it
// first in main: the Firebird client installs handlers of its own that would tear the connection
// away before the agent commits), and opens the signalfd. SIGPIPE is ignored: a closed standard
// error must not end the agent in the middle of a cycle. False (errno set) when it cannot be done.
bool Install();

// The signalfd (readable when a request has arrived), -1 before Install().
int fd() noexcept;

// True once a request has arrived; takes what waits on the signalfd without blocking. Safe to call
// from libcurl's callbacks: never throws.
bool Requested() noexcept;

// The first signal that asked the agent to end, 0 while none has.
int Signal() noexcept;

} // namespace vantrel::termination
