#pragma once

// The simulated web service (build/vantrel-simservice) run for one test on a free loopback port.

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vantrel::test
{

class SimService
{
public:
    struct Options
    {
        std::string ssp = "00123";
        std::string cpf = "12.345.678/0001-99";
        std::filesystem::path fichasDir; // <number>.ficha files; empty: none
        int samples = 0;                 // built-in synthetic fichas
        bool reofferConfirmed = false;
        std::filesystem::path stateFile;
        std::vector<std::string> extraArgs;
    };

    explicit SimService(Options options);
    ~SimService();
    SimService(const SimService&) = delete;
    SimService& operator=(const SimService&) = delete;

    int port() const { return port_; }
    std::string host() const; // 127.0.0.1:port
    std::string endpoint(bool group = false) const;

    // GET /_control?<query>, /_state: the answer's body.
    std::string control(const std::string& query) const;
    std::string state() const;
    // Everything the service has logged so far.
    std::string log() const;
    // The CODIGO_TR of every transaction request so far, in order ("200", "250", "300" ...).
    std::vector<std::string> codes() const;
    // The LRFICHA of every request with the given code, in order.
    std::vector<std::string> fichas(const std::string& code) const;

    void stop();

private:
    Options options_;
    std::filesystem::path dir_;
    std::filesystem::path logFile_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A plain HTTP GET on loopback; the answer's body.
std::string HttpGet(int port, const std::string& target);

} // namespace vantrel::test
