#pragma once

// The service's side of the transaction protocol, kept apart from the sockets: a request comes in
// as parsed HTTP, a reply goes out with instructions for how to deliver it (whole, cut off by a
// reset, or short of its announced length). All state lives here behind one mutex.

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::sim
{

struct Options
{
    int port = 0;
    std::filesystem::path portFile;
    std::string ssp = "00123";
    std::string cpfCnpj = "12.345.678/0001-99";
    std::filesystem::path fichasDir;
    int samples = 0;
    std::filesystem::path stateFile;
    std::filesystem::path logFile;
    bool reofferConfirmed = false;
};

struct HttpRequest
{
    std::string method;
    std::string target;
    std::string version;
    std::string head; // request line and headers exactly as received, blank line included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive); empty when absent.
    std::string header(std::string_view name) const;
};

enum class Delivery
{
    Whole,
    Reset,    // headers and part of the body, then a reset (SO_LINGER 0)
    Truncate, // a Content-Length beyond the body, then a plain close
};

struct HttpReply
{
    int status = 200;
    std::vector<std::string> headers; // extra header lines, without their line break
    std::string contentType = "text/html; charset=windows-1252";
    std::string body;
    Delivery delivery = Delivery::Whole;
    int delayMs = 0;
    bool quitAfter = false;
};

// The reason phrase of a status code ("OK", "Not Found" ...).
std::string_view ReasonPhrase(int status);

class SimService
{
public:
    explicit SimService(Options options);

    void setPort(int port);
    // Thread-safe: answers one request and records it (counts, log file, confirmed fichas).
    HttpReply handle(const HttpRequest& request);

private:
    enum class FaultKind
    {
        Status,
        WrongEcho,
        Result,
        Count,
        Reset,
        Truncate,
        Slow,
        Huge,
        Delimiters,
        Garbage,
        DropKeys,
    };
    struct Fault
    {
        FaultKind kind;
        std::string arg;
        int remaining;
        std::string code; // empty: any transaction code
    };
    struct Ficha
    {
        std::string number;
        std::filesystem::path file; // empty for a built-in sample
        int sample = 0;
    };

    HttpReply transaction(const HttpRequest& request, bool cookieCarried);
    HttpReply control(std::string_view query);
    HttpReply state() const;
    bool takeFault(const std::string& code, Fault& fault);
    std::map<std::string, Ficha> catalogue() const; // by file name
    std::string fichaBytes(const Ficha& ficha) const;
    void confirm(const std::string& number);
    void loadState();
    void saveState() const;
    void logRequest(const HttpRequest& request, std::string_view cookieNote);

    Options options_;
    int port_ = 0;
    std::string sessionToken_;
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    std::vector<std::string> confirmed_; // in order of confirmation
    std::set<std::string> confirmedSet_;
    std::map<std::string, long> counts_;
    std::vector<std::string> sequence_;
    long requestNumber_ = 0;
};

} // namespace vantrel::sim
