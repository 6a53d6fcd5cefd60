#pragma once

// A loopback port that never answers a connection: a listening socket whose queue of accepted
// connections is full (one connection that nobody accepts), so that the kernel drops every
// further SYN and a connect waits until its own time-out, as it does for a host that is down.

#include <string>

namespace vantrel::test
{

class SilentHost
{
public:
    SilentHost();
    ~SilentHost();
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

} // namespace vantrel::test
