#pragma once

// The transaction protocol: ordered form fields POSTed to the transaction endpoint.

#include <functional>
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

// A request abandoned because the agent was told to end: no fault of the service or the ficha.
class RequestCancelled : public TransportError
{
public:
    using TransportError::TransportError;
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

// How long a request may take at most to connect, and in all, unless told otherwise.
inline constexpr int kDefaultConnectTimeoutMs = 30000;
inline constexpr int kDefaultRequestTimeoutMs = 120000;

struct HttpTimeouts
{
    long connectMs = kDefaultConnectTimeoutMs;
    long totalMs = kDefaultRequestTimeoutMs;
};

// The largest answer body taken from the service, by default; far above any real ficha.
inline constexpr long long kDefaultMaxAnswerBytes = 16LL * 1024 * 1024;

// Says, while a request runs, whether it is to be abandoned (the agent is told to end). Asked from
// inside libcurl at least once a second and after every piece of the answer; must not throw.
using CancelCheck = std::function<bool()>;

// HTTP/1.0 POST with libcurl: a new connection per request, the headers of the protocol,
// cookies kept in memory for the run, redirects not followed, success only on 2xx.
class HttpTransport : public Transport
{
public:
    // maxAnswerBytes: an answer body beyond it fails the request ("answer too large").
    explicit HttpTransport(std::string endpoint, HttpTimeouts timeouts = {},
                           long long maxAnswerBytes = kDefaultMaxAnswerBytes);
    ~HttpTransport() override;
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    std::string PostTransaction(const RequestFields& fields) override;
    const std::string& endpoint() const { return endpoint_; }
    // A request for which check() turns true is abandoned within about a second with
    // RequestCancelled.
    void setCancelCheck(CancelCheck check);

private:
    struct Impl;
    std::string endpoint_;
    std::unique_ptr<Impl> impl_;
};

} // namespace vantrel
