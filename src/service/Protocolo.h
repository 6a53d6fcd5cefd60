#pragma once

// The transaction protocol: ordered form fields POSTed to the transaction endpoint.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel
{

// A request as built by the poll cycle: "NAME=value" lines in the order they are sent.
using RequestFields = std::vector<std::string>;

// The form body: the part after the first "=" of each field encoded (letters and digits kept,
// blank -> "+", every other byte -> "%XX" upper-case), names never encoded, each field followed by "&".
std::string EncodeForm(const RequestFields& fields);

// A failed request: the transport's own message (name not resolved, refused, reset, time-out,
// "HTTP status 500" ...).
class TransportError : public std::runtime_error
{
public:
    explicit TransportError(const std::string& message, long httpStatus = 0)
        : std::runtime_error(message), httpStatus_(httpStatus)
    {
    }
    long httpStatus() const { return httpStatus_; }

private:
    long httpStatus_;
};

// What the poll cycle talks to. The real one is HttpTransport; nothing else is needed by tests,
// which run the simulated service on loopback.
class Transport
{
public:
    virtual ~Transport() = default;
    // Posts the fields and returns the answer body's bytes; throws TransportError.
    virtual std::string PostTransaction(const RequestFields& fields) = 0;
};

struct HttpTimeouts
{
    long connectMs = 30000;
    long totalMs = 120000;
};

// HTTP/1.0 POST with libcurl: a new connection per request, the headers of the protocol,
// cookies kept in memory for the run, redirects not followed, success only on 2xx.
class HttpTransport : public Transport
{
public:
    explicit HttpTransport(std::string endpoint, HttpTimeouts timeouts = {});
    ~HttpTransport() override;
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    std::string PostTransaction(const RequestFields& fields) override;
    const std::string& endpoint() const { return endpoint_; }

private:
    struct Impl;
    std::string endpoint_;
    std::unique_ptr<Impl> impl_;
};

} // namespace vantrel
