// Where the real agent's windows go: with no display named it runs headless by itself and says
// so once; --headless forces that; a display that is named but cannot be opened ends it with a
// reason and exit status 1 (Qt alone would abort with a core dump); a real X server is used.

#include "support/AgentProcess.h"
#include "support/AnswerBuilder.h"
#include "support/ChildProcess.h"
#include "support/RealDisplay.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace fs = std::filesystem;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

const char* const kHeadlessNotice = "running headless";
const char* const kNoWindowToShow =
    "vantrel: asked to show the window, but this agent runs without a display and has none\n";

// An X display number that no server holds: neither its socket nor its lock file exists.
std::string UnservedDisplay()
{
    for (int n = 450; n < 650; ++n) {
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            return ":" + std::to_string(n);
    }
    return ":649";
}

struct Rig
{
    AgentRoot root;
    TempDir fichas;
    std::unique_ptr<SimService> sim;
    Rig()
    {
        SeedCompany(root.database(), "123", "12.345.678/0001-99");
        WriteFileBytes(fichas / "5101.ficha", SimpleFicha("CHASSIHL01", "111", "HDL0001"));
        SimService::Options options;
        options.fichasDir = fichas.path();
        sim = std::make_unique<SimService>(options);
        root.writeIni(sim->host(), 300);
    }
};

TEST(Headless, RunsAndImportsWithoutADisplay)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> env;
        std::vector<std::string> args;
        bool notice; // the automatic choice is said on standard error
    };
    const Case cases[] = {
        {"nothing named", {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}, {}, true},
        {"empty variables count as unset", {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="}, {}, true},
        {"--headless over a display nobody serves",
         {"QT_QPA_PLATFORM", "DISPLAY=" + UnservedDisplay(), "WAYLAND_DISPLAY"},
         {"--headless"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        AgentProcess agent(rig.root.path(), c.env, c.args);
        ASSERT_TRUE(agent.waitFor([&] { return rig.sim->fichas("300") == std::vector<std::string>{"5101"}; }, 60s))
            << agent.stderrText();
        // Nothing can be seen: no GUI platform is loaded at all (it would hold fonts, a style and
        // windows for nobody), and a second start's request to show the window is answered in words.
        const std::string maps = ReadFileBytes("/proc/" + std::to_string(agent.pid()) + "/maps");
        EXPECT_EQ(maps.find("/platforms/libq"), std::string::npos) << maps;
        std::vector<std::string> secondStart{VANTREL_BINARY, "--root", rig.root.path().string()};
        secondStart.insert(secondStart.end(), c.args.begin(), c.args.end());
        const CommandResult second = RunCommand(secondStart, c.env, 30s);
        EXPECT_EQ(second.exitCode, 0) << second.output;
        EXPECT_TRUE(agent.waitFor([&] { return agent.stderrText().find(kNoWindowToShow) != std::string::npos; }, 20s))
            << agent.stderrText();
        EXPECT_EQ(agent.terminate(20s), 0) << agent.stderrText();
        EXPECT_EQ(rig.root.database().count("LCRENAVAM"), 1);
        EXPECT_EQ(Occurrences(agent.stderrText(), kHeadlessNotice), c.notice ? 1 : 0) << agent.stderrText();
    }
}

TEST(Headless, ADisplayThatCannotBeOpenedIsAClearError)
{
    const std::string unserved = UnservedDisplay();
    struct Case
    {
        const char* what;
        std::vector<std::string> env;
        const char* reason;
    };
    const Case cases[] = {
        {"DISPLAY nobody serves", {"QT_QPA_PLATFORM", "DISPLAY=" + unserved}, "cannot open the display DISPLAY="},
        {"DISPLAY that is no display name", {"QT_QPA_PLATFORM", "DISPLAY=not a display"}, "not a display name"},
        {"xcb named without DISPLAY", {"QT_QPA_PLATFORM=xcb", "DISPLAY", "WAYLAND_DISPLAY"}, "DISPLAY is not set"},
        {"WAYLAND_DISPLAY alone, no compositor",
         {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY=vantrel-test-none", "XDG_RUNTIME_DIR=/nonexistent"},
         "WAYLAND_DISPLAY=vantrel-test-none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        AgentProcess agent(rig.root.path(), c.env);
        EXPECT_EQ(agent.wait(30s), 1) << agent.stderrText();
        const std::string err = agent.stderrText();
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_NE(err.find("--headless"), std::string::npos) << "the way out is named: " << err;
        EXPECT_EQ(err.find("could not connect to display"), std::string::npos) << "Qt's abort: " << err;
        EXPECT_TRUE(rig.sim->codes().empty());
    }
}

TEST(Headless, ARealDisplayIsUsed)
{
    RealDisplay::Options bare;
    bare.width = 800;
    bare.height = 600;
    bare.windowManager = false;
    bare.tray = false;
    RealDisplay x(bare);
    Rig rig;
    AgentProcess agent(rig.root.path(), {"QT_QPA_PLATFORM", "DISPLAY=" + x.name(), "WAYLAND_DISPLAY"});
    ASSERT_TRUE(agent.waitFor([&] { return rig.sim->fichas("300") == std::vector<std::string>{"5101"}; }, 60s))
        << agent.stderrText();
    EXPECT_EQ(agent.terminate(20s), 0) << agent.stderrText();
    EXPECT_EQ(Occurrences(agent.stderrText(), kHeadlessNotice), 0) << agent.stderrText();
}

} // namespace
