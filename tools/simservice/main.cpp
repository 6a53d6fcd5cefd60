// vantrel-simservice: a stand-in for the web service that hands out fichas, on loopback only.
//
// It answers the poll (200), fetch (250) and confirmation (300) transactions on POST
// /transacao.php and /transacaov2.php, keeps which fichas were confirmed, and can be told to
// misbehave (bad statuses, wrong echoes, resets, truncated or huge bodies ...) through GET
// /_control on the same port, so that tests and developers can watch how the agent copes.
// Plain sockets, so every request byte can be logged and every fault can be made exactly.
// Run with --help for the options and control commands.

#include "SimService.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

using vantrel::sim::Delivery;
using vantrel::sim::HttpReply;
using vantrel::sim::HttpRequest;
using vantrel::sim::Options;
using vantrel::sim::SimService;

// Checked only while the blank line is still missing, so the head may overshoot by up to one
// receive buffer before the request is refused.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// An inclusive limit: a declared length of exactly 67108864 bytes is still read, one more gets a
// 413. It bounds what one connection can make ReadRequest hold in memory.
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
// Applies to each single recv or send, not to a whole request: a peer that keeps sending a byte
// now and then can take longer than this in total.
constexpr int kSocketTimeoutSeconds = 30;
constexpr int kListenBacklog = 64;
constexpr int kMaxSamples = 100000;
constexpr int kBusyRetryMs = 50;

// Printed verbatim by --help. The defaults quoted in it repeat the initialisers in Options, and
// the option list mirrors the chain in ParseOptions, so a change in one place needs the same
// change here. The sequence of a closing parenthesis and a double quote would end the raw string
// early.
constexpr const char* kUsage = R"(Usage: vantrel-simservice [options]

A simulated transaction service for the Vantrel agent, listening on 127.0.0.1 only.
It answers POST /transacao.php and /transacaov2.php (form fields CODIGO_TR, SSP,
CPF_CNPJ, LRFICHA) with tagged answers in Windows-1252, lines ending CR LF:
  200 poll          CODIGO_RETORNO 000, QUANTIDADE_PROC and LRFICHA1..n: the fichas
                    not yet confirmed, in file-name order; 001 when SSP or CPF_CNPJ
                    differ from the identity below
  250 fetch         the echoes, CODIGO_RETORNO 000 and LRFICHA (unless the ficha
                    file has its own), then the ficha file's bytes unchanged;
                    002 for an unknown ficha
  300 confirmation  marks the ficha confirmed; 000
Every answer echoes CODIGO_TR, SSP and CPF_CNPJ as received. A session cookie
(SIMSESSION) is set until requests carry it back; the log notes whether they do.

Options:
  --port N              port to listen on; 0 (default) picks a free one
  --port-file F         write the chosen port to F once listening
  --ssp S               the company's SSP registration (default 00123)
  --cpf C               the company's CPF/CNPJ (default 12.345.678/0001-99)
  --fichas DIR          fichas to offer: each <number>.ficha file holds one ficha's
                        record keys as raw Windows-1252 bytes; read afresh for each
                        request, so files may be added while the sim runs
  --samples N           also offer N built-in synthetic fichas numbered from 1001
                        (a file in --fichas with the same number replaces a sample)
  --state F             keep the confirmed ficha numbers in F across restarts
  --log F               append every request to F: request line, headers, body and
                        a separator line noting whether the session cookie came back
  --reoffer-confirmed   keep offering confirmed fichas
  --help                this text

Control (GET, same port):
  /_state                          confirmed and offered fichas, request counts,
                                   queued faults and the sequence of transactions
  /_control?clear=1                drop all queued faults
  /_control?quit=1                 answer, then stop
  /_control?fault=KIND&arg=X&count=N&code=C
                                   queue a fault for the next N (default 1)
                                   transaction requests, or only those whose
                                   CODIGO_TR is C; KIND:X works as well as arg=X
Fault kinds:
  status:CODE        answer with that HTTP status (3xx with a Location header)
  wrong-echo:ssp|cpf|tr
                     echo a wrong SSP (leading zeros dropped), CPF/CNPJ (without
                     punctuation) or transaction code (999)
  result:CODE        answer that CODIGO_RETORNO (a 300 then confirms nothing)
  count:TEXT         QUANTIDADE_PROC is TEXT (abc, -2, 00 ...); polls only
  reset              send the headers and part of the body, then reset the connection
  truncate           announce a longer Content-Length than sent, then close
  slow:MS            wait MS milliseconds before answering
  huge:MB            pad the answer to MB megabytes
  delimiters:MB      append MB megabytes of the byte 0xBF, on one line, to the answer
  garbage            4 KiB of random bytes, NULs included, with status 200
  drop-keys          leave out every second record key of a ficha answer; fetches only
status, reset, truncate and garbage leave the sim's state as it was (a 300 so
answered confirms nothing).
)";

// Uses std::exit, which does not unwind the stack: destructors of locals in the callers do not
// run. Being noreturn, it lets callers such as ParseNumber and the value lambda go on without a
// fallback result.
[[noreturn]] void Fail(const std::string& message)
{
    std::cerr << "vantrel-simservice: " << message << "\n(run with --help for the options)\n";
    std::exit(2);
}

// Accepts the text only when from_chars consumes all of it and the value lies within low and high,
// both included. "80x" stops at the x and fails; an empty text, a leading space or plus sign, and
// a number too big for int fail too.
int ParseNumber(const std::string& option, const std::string& text, int low, int high)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        Fail(option + " needs a number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return value;
}

// Works strictly left to right, so a repeated option keeps its last value, and --help ends the
// program at once unless an earlier argument has already failed.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the next argument and moves the loop index past it, which is why i is captured by
        // reference. Whatever follows is taken as the value, even if it looks like an option:
        // "--ssp --port" sets ssp to "--port".
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Fail(option + " needs a value");
            }
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (option == "--port")
            options.port = ParseNumber(option, value(), 0, 65535);
        else if (option == "--port-file")
            options.portFile = value();
        else if (option == "--ssp")
            options.ssp = value();
        else if (option == "--cpf")
            options.cpfCnpj = value();
        else if (option == "--fichas")
            options.fichasDir = value();
        else if (option == "--samples")
            options.samples = ParseNumber(option, value(), 0, kMaxSamples);
        else if (option == "--state")
            options.stateFile = value();
        else if (option == "--log")
            options.logFile = value();
        else if (option == "--reoffer-confirmed")
            options.reofferConfirmed = true;
        else
            Fail("unknown option " + option);
    }
    return options;
}

// Sole owner of a descriptor, closing it on every way out of the scope. Copying is deleted because
// two owners would close the same number twice, and the second close could hit a descriptor
// another thread has just been given. A negative value is allowed, so a failed socket() can be
// wrapped first and checked afterwards.
class Socket
{
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Loops because send may take only part of the bytes; the view shrinks by what was accepted. False
// means the peer is gone or the send timeout ran out, possibly after some bytes have left.
// MSG_NOSIGNAL turns a closed connection into an error return rather than a SIGPIPE.
bool SendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads one request: the head up to the blank line, then Content-Length bytes of body.
// Returns 0 on success, or the HTTP status to answer with when the request is unusable
// (-1 when the peer went away and nothing can be answered).
int ReadRequest(int fd, HttpRequest& request)
{
    std::string data;
    std::size_t headEnd = std::string::npos;
    std::size_t separatorLength = 0;
    char buffer[16 * 1024];
    while (headEnd == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Covers an orderly close (0), an error and the receive timeout alike: in each case the
        // request is incomplete and gets no answer.
        if (got <= 0) {
            return -1;
        }
        data.append(buffer, static_cast<std::size_t>(got));
        // Searches everything received so far, not just the new piece, so a blank line split
        // between two reads is still found. Bare line feeds are accepted as well, and
        // separatorLength remembers which form ended the head.
        if (const std::size_t crlf = data.find("\r\n\r\n"); crlf != std::string::npos) {
            headEnd = crlf;
            separatorLength = 4;
        } else if (const std::size_t lf = data.find("\n\n"); lf != std::string::npos) {
            headEnd = lf;
            separatorLength = 2;
        } else if (data.size() > kMaxHeadBytes) {
            return 400;
        }
    }
    request.head = data.substr(0, headEnd + separatorLength);
    // The last read may have gone past the head; those bytes are the start of the body and must
    // not be asked for again.
    std::string body = data.substr(headEnd + separatorLength);

    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < headEnd) {
        std::size_t lineEnd = request.head.find('\n', lineStart);
        // After a CR LF head the last line's feed lies at headEnd + 1, inside the separator.
        // Capping at headEnd ends that line properly and keeps the blank line from being parsed as
        // a header without a colon.
        if (lineEnd == std::string::npos || lineEnd > headEnd) {
            lineEnd = headEnd;
        }
        std::string line = request.head.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (first) {
            first = false;
            // Splits at the first two spaces. For "GET /_state HTTP/1.0", a is 3 and b is 11, so
            // the target is the 7 characters from position 4 and the version starts at 12. A line
            // with fewer than two spaces is refused.
            const std::size_t a = line.find(' ');
            const std::size_t b = a == std::string::npos ? std::string::npos : line.find(' ', a + 1);
            if (b == std::string::npos) {
                return 400;
            }
            request.method = line.substr(0, a);
            request.target = line.substr(a + 1, b - a - 1);
            request.version = line.substr(b + 1);
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            return 400;
        }
        std::string value = line.substr(colon + 1);
        // Only leading blanks are dropped; a value made of nothing but blanks becomes empty, since
        // find_first_not_of then returns npos, which substr would reject with an exception.
        const std::size_t start = value.find_first_not_of(" \t");
        value = start == std::string::npos ? std::string() : value.substr(start);
        request.headers.emplace_back(line.substr(0, colon), value);
    }

    std::size_t length = 0;
    // A missing or empty Content-Length leaves length at 0, so the request has no body. Parsing
    // into an unsigned type refuses "-1", and a number too large for size_t yields 400 here, not
    // 413.
    if (const std::string declared = request.header("Content-Length"); !declared.empty()) {
        const auto [end, error] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
        if (error != std::errc() || end != declared.data() + declared.size()) {
            return 400;
        }
        if (length > kMaxBodyBytes) {
            return 413;
        }
    }
    while (body.size() < length) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return -1;
        }
        body.append(buffer, static_cast<std::size_t>(got));
    }
    // Cuts off anything sent beyond the declared length. Such bytes are dropped, not kept for a
    // next request, as each connection serves just one.
    body.resize(length);
    request.body = std::move(body);
    return 0;
}

// The announced length is a separate parameter so that Deliver can state one that differs from the
// body. Extra headers arrive without line breaks and get them here; the final empty line ends the
// head.
std::string ReplyHead(const HttpReply& reply, std::size_t announcedLength)
{
    std::string head = "HTTP/1.0 " + std::to_string(reply.status) + " " +
                       std::string(vantrel::sim::ReasonPhrase(reply.status)) + "\r\n";
    head += "Server: vantrel-simservice\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(announcedLength) + "\r\n";
    head += "Connection: close\r\n";
    for (const std::string& header : reply.headers) {
        head += header + "\r\n";
    }
    head += "\r\n";
    return head;
}

void Deliver(int fd, const HttpReply& reply)
{
    switch (reply.delivery) {
    case Delivery::Whole:
        SendAll(fd, ReplyHead(reply, reply.body.size()) + reply.body);
        break;
    case Delivery::Truncate:
        // The announced length always exceeds the body, even an empty one: 100 bytes are announced
        // as 1224, so the client is still waiting for 1124 when the connection closes.
        SendAll(fd, ReplyHead(reply, reply.body.size() * 2 + 1024) + reply.body);
        break;
    case Delivery::Reset: {
        // Announces the full length but sends half, rounded down: 50 bytes of a 101-byte body. The
        // linger option set below only arms the reset; it happens when Serve returns and its
        // Socket closes the descriptor.
        SendAll(fd, ReplyHead(reply, reply.body.size()) + reply.body.substr(0, reply.body.size() / 2));
        // Closing with a zero linger time sends a reset instead of the orderly end of the stream.
        const linger abort{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        break;
    }
    }
}

// Runs on its own detached thread and takes over the descriptor. The service is borrowed and must
// outlive the thread, which holds because main never leaves its accept loop normally.
void Serve(int fd, SimService* service)
{
    const Socket socket(fd);
    const timeval timeout{kSocketTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    HttpRequest request;
    const int problem = ReadRequest(fd, request);
    if (problem < 0) {
        return;
    }
    // Answered here without calling the service, so an unreadable request takes no part in its
    // counts, log or queued faults.
    if (problem > 0) {
        HttpReply reply;
        reply.status = problem;
        reply.contentType = "text/plain; charset=us-ascii";
        reply.body = "malformed request\n";
        Deliver(fd, reply);
        return;
    }
    const HttpReply reply = service->handle(request);
    // The wait comes after handle has returned, so it holds up this connection alone, and whatever
    // handle recorded is already in place while the client waits.
    if (reply.delayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    }
    Deliver(fd, reply);
    if (reply.quitAfter) {
        ::shutdown(fd, SHUT_WR);
        std::cout << "vantrel-simservice: stopping on request" << std::endl;
        // Ends the process without running destructors or static cleanup, which other connection
        // threads may still be relying on. Nothing is flushed either, hence the std::endl on the
        // message above.
        std::_Exit(0);
    }
}

void WritePortFile(const std::filesystem::path& file, int port)
{
    // Written aside and renamed, so a reader never sees a half-written number.
    std::filesystem::path temporary = file;
    // Appends to the whole name, "port.txt" becoming "port.txt.tmp", so both files share a
    // directory and the rename can replace the target in one step.
    temporary += ".tmp";
    {
        // The enclosing block matters: leaving it flushes and closes the stream, so the number is
        // in the file before the rename makes it visible.
        std::ofstream out(temporary, std::ios::trunc);
        out << port << '\n';
        if (!out) {
            Fail("cannot write the port file " + temporary.string());
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, file, error);
    if (error) {
        Fail("cannot write the port file " + file.string() + ": " + error.message());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    // The socket sends already suppress the signal themselves; this also keeps the process alive
    // when standard output is a pipe whose reader has gone.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared outside the try block so it lives as long as main, and held by pointer so the
    // threads get a stable address. It is built before the socket, so a construction error is
    // reported before any port is opened.
    std::unique_ptr<SimService> service;
    try {
        service = std::make_unique<SimService>(options);
    } catch (const std::exception& error) {
        Fail(error.what());
    }

    const Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd() < 0) {
        Fail(std::string("socket: ") + std::strerror(errno));
    }
    // Lets a restarted sim bind the same fixed port while connections of the previous run still
    // linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The narrowing loses nothing, as ParseOptions limits the port to 0 to 65535.
    address.sin_port = htons(static_cast<std::uint16_t>(options.port));
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Fail("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + std::strerror(errno));
    }
    if (::listen(listener.fd(), kListenBacklog) != 0) {
        Fail(std::string("listen: ") + std::strerror(errno));
    }
    socklen_t length = sizeof address;
    ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length);
    // Read back from the socket because port 0 makes the kernel choose; options.port would still
    // say 0. The service is told before the first accept, so no request thread can run ahead of
    // it.
    const int port = ntohs(address.sin_port);
    service->setPort(port);
    // Written only after listen has succeeded: a client that finds the file can connect at once
    // and waits in the backlog until the loop below accepts it.
    if (!options.portFile.empty()) {
        WritePortFile(options.portFile, port);
    }
    std::cout << "vantrel-simservice: listening on 127.0.0.1:" << port << std::endl;

    for (;;) {
        const int client = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // An interrupted call or a client that gave up while queued concerns no other
            // connection, so the loop just carries on.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            // The waiting connection stays in the queue, so retrying at once would fail again and
            // spin at full load until a descriptor is freed.
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors for the moment: give the connections being served time to end.
                std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
                continue;
            }
            Fail(std::string("accept: ") + std::strerror(errno));
        }
        // One thread per connection: a slow answer must not hold up the control requests.
        std::thread(Serve, client, service.get()).detach();
    }
}
