// The real binary's command line and settings file: what it does not understand is refused with
// the usage and exit status 2 and starts nothing; a relative root works as an absolute one; what
// vantrel.ini holds besides its settings is told, by start-up and by --check alike.

#include "support/AgentProcess.h"
#include "support/ChildProcess.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

constexpr auto kAgentTimeout = 60s;
const std::string kUsage = "usage: vantrel [--root DIR] [--headless | --check]\n";

struct Rig
{
    AgentRoot root;
    SimService sim{SimService::Options{}};
    Rig()
    {
        SeedCompany(root.database());
        root.writeIni(sim.host(), 300);
    }
    fs::path socket() const { return root.path() / "TEMP" / "vantrel.sock"; }
};

// The binary run in `folder` (a shell changes into it first).
std::vector<std::string> InFolder(const fs::path& folder, const std::string& arguments)
{
    return {"/bin/sh", "-c", "cd '" + folder.string() + "' && exec '" + VANTREL_BINARY + "' " + arguments};
}

TEST(CommandLine, WhatIsNotUnderstoodStartsNothing)
{
    Rig rig;
    const std::string r = rig.root.path().string();
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {"a mistyped option", {"--chek", "--root", r}, "vantrel: unknown option --chek\n"},
        {"a mistyped option after the root", {"--root", r, "--headles"}, "vantrel: unknown option --headles\n"},
        {"--root without its folder", {"--root"}, "vantrel: --root needs a folder\n"},
        {"--root= without its folder", {"--root=", "--headless"}, "vantrel: --root needs a folder\n"},
        {"a stray argument", {"--root", r, "extra"}, "vantrel: unexpected argument extra\n"},
        {"a root that does not exist", {"--root", r + "/nowhere"}, "/nowhere: no such folder\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{VANTREL_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandResult run = RunCommand(argv, {"QT_QPA_PLATFORM=offscreen"}, kAgentTimeout);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(kUsage), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(rig.socket())) << "an agent started";
        EXPECT_TRUE(rig.sim.codes().empty()) << "the service was asked";
    }
}

// A relative root is taken from the folder the agent starts in: the agent listens on its socket,
// and a second start from the same folder reaches it.
TEST(CommandLine, RelativeRootWorksAsTheAbsoluteOne)
{
    Rig rig;
    const fs::path parent = rig.root.path().parent_path();
    const std::string name = rig.root.path().filename().string();
    const fs::path log = fs::path(VANTREL_TEST_TMP) / ("relative-root-" + name + ".log");
    ChildProcess first(InFolder(parent, "--root " + name), {"QT_QPA_PLATFORM=offscreen"}, log);
    const auto deadline = std::chrono::steady_clock::now() + kAgentTimeout;
    while (std::chrono::steady_clock::now() < deadline && (!fs::exists(rig.socket()) || rig.sim.codes().empty()))
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(rig.socket())) << ReadFileBytes(log);
    ASSERT_FALSE(rig.sim.codes().empty()) << ReadFileBytes(log);

    const CommandResult second =
        RunCommand(InFolder(parent, "--root ./" + name + "/"), {"QT_QPA_PLATFORM=offscreen"}, kAgentTimeout);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(
        second.output.find("an agent already runs for " + rig.root.path().string() + "; asked it to show its window"),
        std::string::npos)
        << second.output;
    EXPECT_TRUE(first.running());
    first.stop();
    EXPECT_EQ(ReadFileBytes(log).find("QLocalServer"), std::string::npos) << ReadFileBytes(log);
}

// Settings files that hold what is not a setting, or a value of the wrong kind: start-up tells each
// problem once (and still runs, or refuses a value it cannot use, naming the key); --check fails
// its settings step with the same words.
TEST(SettingsFile, ProblemsAreToldByStartUpAndByTheCheck)
{
    struct Case
    {
        const char* what;
        std::string ini; // after "[service]\nhost=HOST\n"
        bool starts;     // the agent runs (and polls) in spite of it
        const char* says;
    };
    const Case cases[] = {
        {"an unknown key", "hots=elsewhere\n[poll]\ninterval_ms=300\n", true,
         "vantrel.ini:3: \"hots\" is not a setting of [service] (known there: host, timeout_ms, max_answer_bytes)"},
        {"a key in the wrong section", "[poll]\ninterval_ms=300\npassword_file=db.pass\n", true,
         "vantrel.ini:5: \"password_file\" is not a setting of [poll] (it belongs in [database]); it is not read"},
        {"an unknown section", "[pol]\ninterval_ms=1\n[poll]\ninterval_ms=300\n", true,
         "vantrel.ini:3: unknown section [pol]"},
        {"a number that is none", "[poll]\ninterval_ms=soon\n", false,
         "[poll] interval_ms deve ser um número inteiro positivo, não \"soon\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        WriteFileBytes(rig.root.path() / "Config" / "vantrel.ini", "[service]\nhost=" + rig.sim.host() + "\n" + c.ini);

        AgentProcess check(rig.root.path(), {}, {"--check"});
        EXPECT_EQ(check.wait(kAgentTimeout), 1) << check.stderrText();
        const std::string checked = check.stderrText();
        EXPECT_NE(checked.find("\nsettings: failed: "), std::string::npos) << checked;
        EXPECT_NE(checked.find(c.says), std::string::npos) << checked;

        const std::size_t checkRequests = rig.sim.codes().size();
        AgentProcess agent(rig.root.path());
        if (c.starts) {
            EXPECT_TRUE(agent.waitFor([&] { return rig.sim.codes().size() > checkRequests; }, kAgentTimeout))
                << agent.stderrText();
            EXPECT_EQ(agent.terminate(kAgentTimeout), 0) << agent.stderrText();
        } else {
            EXPECT_EQ(agent.wait(kAgentTimeout), 1) << agent.stderrText();
        }
        const std::string err = agent.stderrText();
        const auto first = err.find(c.says);
        EXPECT_NE(first, std::string::npos) << err;
        EXPECT_EQ(err.find(c.says, first + 1), std::string::npos) << "told more than once:\n" << err;
    }
}

} // namespace
