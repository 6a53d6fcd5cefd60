// A headless agent clearing a backlog: the real vantrel binary, headless, on an install root of its
// own with an embedded desk database, started while the simulated service (--samples 200) has 200
// fichas waiting. Timed from the start of the process to the service's 200th confirmation: start-up,
// the poll, 200 fetches, imports, confirmations and day-file saves.
//
// Output: a table, then "RESULT <name> <value>" lines for scripts/bench.

#include "support/AgentProcess.h"
#include "support/Faults.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace
{

using namespace vantrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFichas = 200;
constexpr auto kLimit = 300s; // the benchmark gives up past it
// The first poll comes one interval after the start; the backlog is cleared by that first cycle.
constexpr int kPollIntervalMs = 1000;

} // namespace

int main()
{
    test::SimService::Options options;
    options.samples = kFichas;
    test::SimService sim(options);
    test::AgentRoot root;
    test::SeedCompany(root.database());
    root.writeIni(sim.host(), kPollIntervalMs);

    const auto start = Clock::now();
    // Headless whatever the environment names: no display, the offscreen platform.
    test::AgentProcess agent(root.path(), {"DISPLAY", "WAYLAND_DISPLAY"}, {"--headless"});
    const bool cleared = agent.waitFor(
        [&] { return static_cast<int>(test::StateList(sim.state(), "confirmed").size()) >= kFichas; }, kLimit);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const int confirmed = static_cast<int>(test::StateList(sim.state(), "confirmed").size());
    agent.terminate(30s);
    if (!cleared) {
        std::fprintf(stderr, "backlog_bench: %d of %d fichas confirmed in %.0f s\n%s\n", confirmed, kFichas, seconds,
                     agent.stderrText().c_str());
        return 1;
    }
    const double rate = kFichas / seconds;
    std::printf("a headless agent clearing %d waiting fichas: %.1f s from its start to the last confirmation, "
                "%.1f fichas/s\n",
                kFichas, seconds, rate);
    std::printf("RESULT backlog_seconds %.2f\nRESULT backlog_fichas_per_s %.1f\n", seconds, rate);
    return 0;
}
