// A poll cycle of 100 fichas, end to end: the simulated service (vantrel-simservice --samples 100)
// on loopback, HTTP, the response file, every table step against an embedded desk database, the
// confirmations, the log lines and the day file; the host does nothing (no arrival notice).
//
//   first cycle:   a fresh database, every ficha inserted
//   later cycles:  the service offers the same 100 again (--reoffer-confirmed), every ficha updated
//
// Output: a table, then "RESULT <name> <value>" lines for scripts/bench.

#include "import/PollCycle.h"
#include "import/Startup.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace vantrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFichas = 100;
constexpr int kLaterCycles = 7;
constexpr int kRequestTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 2000;

struct QuietEvents : PollCycleEvents
{
    int notices = 0;
    std::vector<std::string> errors;
    void FichaArrived() override { ++notices; }
    void ReportError(const std::string& message) override { errors.push_back(message); }
};

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main()
{
    test::TempDir root;
    test::TestDatabase database(root / "DB_DESPACHANTE.GDB");
    test::SeedCompany(database, "123", "12.345.678/0001-99");
    fs::create_directories(root / "Config");
    fs::create_directories(root / "TEMP");

    test::SimService::Options options;
    options.samples = kFichas;
    options.reofferConfirmed = true;
    test::SimService sim(options);

    Settings settings;
    settings.root = root.path();
    settings.serviceHost = sim.host();
    db::DeskDatabase desk;
    ActivityLog log;
    const StartupResult startup = RunStartup(settings, desk, log); // attaches: the engine loads here
    if (!startup.error.empty()) {
        std::fprintf(stderr, "cycle_bench: start-up failed: %s\n", startup.error.c_str());
        return 1;
    }
    HttpTransport transport(startup.config.endpoint, HttpTimeouts{kConnectTimeoutMs, kRequestTimeoutMs});
    QuietEvents host;
    PollCycle cycle(desk, transport, log, startup.config, startup.company, host);

    auto start = Clock::now();
    cycle.RunOnce();
    const double first = Seconds(start);
    const int firstNotices = host.notices;

    std::vector<double> later;
    for (int i = 0; i < kLaterCycles; ++i) {
        host.notices = 0;
        start = Clock::now();
        cycle.RunOnce();
        later.push_back(Seconds(start));
        if (host.notices != kFichas) {
            std::fprintf(stderr, "cycle_bench: a later cycle imported %d of %d fichas\n", host.notices, kFichas);
            return 1;
        }
    }
    long rssKiB = 0;
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmRSS:", 0) == 0)
                rssKiB = std::stol(line.substr(6));
        }
    }
    desk.Shutdown();
    if (firstNotices != kFichas || !host.errors.empty() || !cycle.errorList().empty()) {
        std::fprintf(stderr, "cycle_bench: the first cycle imported %d of %d fichas (%zu errors, %zu failed)\n",
                     firstNotices, kFichas, host.errors.size(), cycle.errorList().size());
        return 1;
    }
    std::sort(later.begin(), later.end());
    const double median = later[later.size() / 2];
    std::printf("a cycle of %d fichas against vantrel-simservice, notice excluded\n", kFichas);
    std::printf("  first cycle (inserts)        %7.3f s  %7.1f fichas/s\n", first, kFichas / first);
    std::printf("  later cycles (updates) median %7.3f s  %7.1f fichas/s  (%d cycles)\n", median, kFichas / median,
                kLaterCycles);
    std::printf("  resident memory after %d cycles: %.1f MiB (the engine's page cache included)\n", kLaterCycles + 1,
                rssKiB / 1024.0);
    std::printf("RESULT cycle_rss_mib %.1f\n", rssKiB / 1024.0);
    std::printf("RESULT cycle_first_fichas_per_s %.1f\nRESULT cycle_fichas_per_s %.1f\n", kFichas / first,
                kFichas / median);
    return 0;
}
