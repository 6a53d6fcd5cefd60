// The running agent at rest: the real binary, headless (offscreen), on a temporary install root,
// polling a simulated service that offers nothing. After start-up settles, /proc/<pid>/stat (user
// and system time), /proc/<pid>/status (VmRSS) and /proc/<pid>/smaps_rollup (Pss) are sampled once a
// second for a minute.
//
//   VANTREL_IDLE_SECONDS  length of the sampling (default 60)
//   VANTREL_IDLE_POLL_MS  the agent's poll interval (default 5000: a poll every 5 s, ten times the
//                         default rate, so that the idle cost includes polling)
//
// Output: a table, then "RESULT <name> <value>" lines for scripts/bench.

#include "support/AgentProcess.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

using namespace vantrel;
using namespace std::chrono_literals;

constexpr int kDefaultSeconds = 60;
constexpr int kDefaultPollMs = 5000;
constexpr auto kSettle = 5s;
constexpr int kStatUtimeField = 14; // 1-based fields of /proc/<pid>/stat
constexpr int kStatStimeField = 15;

int EnvInt(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

// User plus system time of the process, in clock ticks.
long long CpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The command name, in parentheses, may hold blanks: count fields after its closing one.
    const auto close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int n = 3; rest >> field; ++n) {
        if (n == kStatUtimeField)
            utime = std::stoll(field);
        if (n == kStatStimeField) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

// A "Name:   value kB" line of one of the process's /proc files, in KiB; -1 when absent.
long ProcKiB(pid_t pid, const char* file, const std::string& name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

// Resident set size: every resident page, shared ones counted whole.
long RssKiB(pid_t pid)
{
    return ProcKiB(pid, "status", "VmRSS");
}

// Proportional set size: resident pages, each shared one counted by the share that falls to this
// process (Qt's and the engine's libraries are mapped by other processes as well).
long PssKiB(pid_t pid)
{
    return ProcKiB(pid, "smaps_rollup", "Pss");
}

// Private anonymous memory (heap, the engine's page cache and pools): reserved and resident, KiB.
std::pair<long, long> AnonymousKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    bool anonymous = false;
    long reserved = 0;
    long resident = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            line.find(' ') != std::string::npos && line.find('-') < line.find(' ')) {
            std::istringstream fields(line);
            std::string range, perms, offset, device, inode, name;
            fields >> range >> perms >> offset >> device >> inode >> name;
            anonymous = (name.empty() || name == "[heap]") && perms.find('w') != std::string::npos;
        } else if (anonymous && line.rfind("Size:", 0) == 0) {
            reserved += std::stol(line.substr(5));
        } else if (anonymous && line.rfind("Rss:", 0) == 0) {
            resident += std::stol(line.substr(4));
        }
    }
    return {reserved, resident};
}

// The install root with a seeded desk database, made by a child process that has ended by the time
// the agent starts. Made here, the embedded engine would stay loaded in this process for a minute
// after its last use, sharing its pages with the agent's and halving them in the agent's PSS until
// it is unloaded part way through the sampling. Empty on failure.
std::filesystem::path MakeRootElsewhere()
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        int status = 1;
        try {
            test::AgentRoot root;
            test::SeedCompany(root.database());
            const std::string path = root.path().string();
            status = ::write(channel[1], path.data(), path.size()) == static_cast<ssize_t>(path.size()) ? 0 : 1;
            ::_exit(status); // here, before root's destructor: the root stays for the agent
        } catch (const std::exception& e) {
            std::fprintf(stderr, "idle_bench: cannot make the install root: %s\n", e.what());
        }
        ::_exit(status);
    }
    ::close(channel[1]);
    std::string path;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        path.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return path;
}

} // namespace

int main()
{
    const int seconds = EnvInt("VANTREL_IDLE_SECONDS", kDefaultSeconds);
    const int pollMs = EnvInt("VANTREL_IDLE_POLL_MS", kDefaultPollMs);

    const std::filesystem::path root = MakeRootElsewhere();
    if (root.empty())
        return 1;
    struct RemovedAtEnd
    {
        std::filesystem::path path;
        ~RemovedAtEnd()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{root};
    test::SimService::Options options; // offers nothing
    test::SimService sim(options);
    test::AgentRoot::WriteIni(root, sim.host(), pollMs);
    test::AgentProcess agent(root);
    std::this_thread::sleep_for(kSettle);
    if (!agent.running()) {
        std::fprintf(stderr, "idle_bench: the agent ended at start-up:\n%s\n", agent.stderrText().c_str());
        return 1;
    }

    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const long long ticksBefore = CpuTicks(agent.pid());
    const auto start = std::chrono::steady_clock::now();
    std::vector<long> rss;
    std::vector<long> pss;
    for (int s = 0; s < seconds && agent.running(); ++s) {
        rss.push_back(RssKiB(agent.pid()));
        pss.push_back(PssKiB(agent.pid()));
        std::this_thread::sleep_until(start + std::chrono::seconds(s + 1));
    }
    const long long ticks = CpuTicks(agent.pid()) - ticksBefore;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int polls = static_cast<int>(sim.codes().size());
    const auto [anonReserved, anonResident] = AnonymousKiB(agent.pid());
    agent.terminate(10s);

    const double cpuPercent = 100.0 * static_cast<double>(ticks) / static_cast<double>(ticksPerSecond) / elapsed;
    const long peak = *std::max_element(rss.begin(), rss.end());
    std::sort(rss.begin(), rss.end());
    const long median = rss[rss.size() / 2];
    const long pssPeak = *std::max_element(pss.begin(), pss.end());
    std::sort(pss.begin(), pss.end());
    const long pssMedian = pss[pss.size() / 2];
    std::printf("the agent at rest for %.0f s (poll every %d ms, %d requests in all, nothing offered)\n", elapsed,
                pollMs, polls);
    std::printf("  PSS median %.1f MiB, peak %.1f MiB\n", pssMedian / 1024.0, pssPeak / 1024.0);
    std::printf("  RSS median %.1f MiB, peak %.1f MiB (shared pages counted whole)\n", median / 1024.0, peak / 1024.0);
    std::printf("  anonymous memory (heap, page cache, pools): %.1f MiB resident of %.1f MiB reserved\n",
                anonResident / 1024.0, anonReserved / 1024.0);
    std::printf("  CPU %.3f %% of one core (%lld ticks)\n", cpuPercent, ticks);
    std::printf("RESULT idle_rss_mib %.1f\nRESULT idle_rss_peak_mib %.1f\nRESULT idle_cpu_percent %.3f\n"
                "RESULT idle_anon_resident_mib %.1f\nRESULT idle_anon_reserved_mib %.1f\n"
                "RESULT idle_pss_mib %.1f\nRESULT idle_pss_peak_mib %.1f\n",
                median / 1024.0, peak / 1024.0, cpuPercent, anonResident / 1024.0, anonReserved / 1024.0,
                pssMedian / 1024.0, pssPeak / 1024.0);
    return 0;
}
