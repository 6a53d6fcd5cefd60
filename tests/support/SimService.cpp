/*
 * Runs the simulated service as a child process and talks to it over loopback HTTP and through
 * files in a folder of its own. The constructor turns the options into arguments, forks, and
 * returns only once the child has reported its port, so the endpoint and the HTTP helpers can be
 * used right away. The lists of codes and fichas are parsed afresh from the log at each call.
 * Stopping ends the child but keeps the folder, so the log stays readable until the destructor
 * removes it.
 */
#include "support/SimService.h"

#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <signal.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantrel::test
{

namespace
{
// The process id separates parallel tests and the counter separates services of one process:
// process 4711 gets sim-4711-1, then sim-4711-2. A folder left by an earlier process with the same
// id is cleared first.
fs::path FreshDir()
{
    static int counter = 0;
    fs::path dir = fs::path(VANTREL_TEST_TMP) / ("sim-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}
} // namespace

SimService::SimService(Options options)
    : options_(std::move(options)), dir_(FreshDir()), logFile_(dir_ / "requests.log")
{
    const fs::path portFile = dir_ / "port";
    std::vector<std::string> args = {
        VANTREL_SIMSERVICE, "--port", "0",          "--port-file", portFile.string(), "--ssp",
        options_.ssp,       "--cpf",  options_.cpf, "--log",       logFile_.string()};
    if (!options_.fichasDir.empty()) {
        args.push_back("--fichas");
        args.push_back(options_.fichasDir.string());
    }
    if (options_.samples > 0) {
        args.push_back("--samples");
        args.push_back(std::to_string(options_.samples));
    }
    if (options_.reofferConfirmed)
        args.push_back("--reoffer-confirmed");
    if (!options_.stateFile.empty()) {
        args.push_back("--state");
        args.push_back(options_.stateFile.string());
    }
    for (const auto& a : options_.extraArgs)
        args.push_back(a);

    pid_ = ::fork();
    if (pid_ == 0) {
        // A test process that dies must not leave this child holding ctest's output pipe open.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // These pointers lead into the strings of args, which must stay unchanged until the exec.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // The file may exist before its content does, and std::stoi would throw on an empty one.
        if (fs::exists(portFile, ec) && fs::file_size(portFile, ec) > 0) {
            port_ = std::stoi(ReadFileBytes(portFile));
            if (port_ > 0)
                return;
        }
        int status = 0;
        // A child that has already exited, for instance with 127 after a failed execv, ends the
        // wait at once. It has been reaped here, so its id must not be signalled any more.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the simulated service exited at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The destructor does not run when a constructor throws, so the child has to be ended here.
    stop();
    throw std::runtime_error("the simulated service did not start");
}

SimService::~SimService()
{
    stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// Allows about two seconds after SIGTERM (200 times 10 ms) before SIGKILL. If the loop has reaped
// the child, the second waitpid returns -1 instead of 0 and the kill is skipped. Clearing pid_
// makes a repeated call do nothing.
void SimService::stop()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
}

std::string SimService::host() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

std::string SimService::endpoint(bool group) const
{
    return "http://" + host() + (group ? "/transacaov2.php" : "/transacao.php");
}

std::string HttpGet(int port, const std::string& target)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot reach the simulated service");
    }
    // With HTTP/1.0 the server closes the connection after its answer, so reading until recv
    // returns 0 collects all of it.
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    const auto body = answer.find("\r\n\r\n");
    return body == std::string::npos ? answer : answer.substr(body + 4);
}

std::string SimService::control(const std::string& query) const
{
    return HttpGet(port_, "/_control?" + query);
}

std::string SimService::state() const
{
    return HttpGet(port_, "/_state");
}

std::string SimService::log() const
{
    std::error_code ec;
    if (!fs::exists(logFile_, ec))
        return {};
    return ReadFileBytes(logFile_);
}

namespace
{
// The value of a form field in the request bodies of the log, in order of appearance.
std::vector<std::pair<std::string, std::string>> FieldPairs(const std::string& log, const std::string& field)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while ((pos = log.find("CODIGO_TR=", pos)) != std::string::npos) {
        const size_t bodyEnd = log.find('\n', pos);
        const std::string body = log.substr(pos, bodyEnd == std::string::npos ? std::string::npos : bodyEnd - pos);
        pos += 10;
        // In CODIGO_TR=250&LRFICHA=77 the first & is at 13, so the code is the 3 characters from
        // 10 on, and the value starts at 22. Without a further &, substr stops at the end of the
        // body.
        std::string code = body.substr(10, body.find('&') - 10);
        std::string value;
        const std::string needle = "&" + field + "=";
        if (const auto at = body.find(needle); at != std::string::npos) {
            const auto start = at + needle.size();
            value = body.substr(start, body.find('&', start) - start);
        }
        out.emplace_back(code, value);
    }
    return out;
}
} // namespace

std::vector<std::string> SimService::codes() const
{
    std::vector<std::string> out;
    for (const auto& [code, _] : FieldPairs(log(), "LRFICHA"))
        out.push_back(code);
    return out;
}

// A matching request without the LRFICHA field adds an empty string, so the list keeps one entry
// per request.
std::vector<std::string> SimService::fichas(const std::string& code) const
{
    std::vector<std::string> out;
    for (const auto& [c, ficha] : FieldPairs(log(), "LRFICHA"))
        if (c == code)
            out.push_back(ficha);
    return out;
}

} // namespace vantrel::test
