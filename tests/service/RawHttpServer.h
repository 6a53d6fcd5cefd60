/*
 * Runs an accept loop on its own thread that serves connections one after another: read a request,
 * store it under the mutex, send the reply for that connection's index, close. The constructor
 * binds and listens before it starts the thread, so url() can be used as soon as the object
 * exists. Because a request is stored before its reply goes out, a client that has its reply will
 * find its request in requests(). The destructor shuts the listener down to end the loop, then
 * joins the thread before the members go.
 */
#pragma once

// A loopback server that records the exact bytes of each request it receives and answers with
// canned bytes: for tests where the bytes on the wire are the point.

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantrel::test
{

class RawHttpServer
{
public:
    // Answers the i-th connection with replies[i] (the last reply for any later connection).
    explicit RawHttpServer(std::vector<std::string> replies) : replies_(std::move(replies))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so bind picks a free one and getsockname writes it back here for
        // port_.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot start the raw test server");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~RawHttpServer()
    {
        ::shutdown(listener_, SHUT_RDWR); // wakes the blocked accept
        thread_.join();
        ::close(listener_);
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/transacao.php") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Each connection's request bytes, one entry per connection.
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void run()
    {
        for (std::size_t served = 0;; ++served) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            const std::string request = readRequest(client);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            // With two replies, connections 0, 1 and 2 get replies[0], replies[1] and replies[1].
            // The list must hold at least one reply, or size() - 1 would wrap.
            const std::string& reply = replies_[std::min(served, replies_.size() - 1)];
            ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    static std::string readRequest(int fd)
    {
        std::string data;
        char buffer[4096];
        // npos means the full length is not known yet. Once the head is complete, a blank line
        // found at 100 with a Content-Length of 5 gives 100 + 4 + 5 = 109 bytes to wait for.
        std::size_t wanted = std::string::npos;
        while (wanted == std::string::npos || data.size() < wanted) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            data.append(buffer, static_cast<std::size_t>(got));
            const std::size_t headEnd = data.find("\r\n\r\n");
            if (wanted == std::string::npos && headEnd != std::string::npos) {
                std::size_t length = 0;
                const std::size_t at = data.find("Content-Length: ");
                if (at != std::string::npos && at < headEnd) {
                    length = std::stoul(data.substr(at + 16));
                }
                wanted = headEnd + 4 + length;
            }
        }
        return data;
    }

    std::vector<std::string> replies_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

} // namespace vantrel::test
