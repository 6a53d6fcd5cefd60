// The real agent at the end of a desktop session: an X session manager (tests/session) asks it to
// save before a logoff, then tells it to die. The agent never cancels the logoff and ends in order
// (datasets closed, transaction committed), as on SIGTERM. Needs the Debian package xvfb.

#include "Desktop.h"
#include "support/AgentProcess.h"
#include "support/AnswerBuilder.h"
#include "support/RealDisplay.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

TEST(SessionEnd, TheLogoffIsNeverCancelledAndTheAgentEndsInOrder)
{
    const auto app = EnsureApplication();
    AgentRoot root;
    SeedCompany(root.database(), "123", "12.345.678/0001-99");
    TempDir fichas;
    // Fails in the pendency step after its process record was posted: the row waits in the open
    // transaction for the next commit point, which only an orderly exit brings.
    WriteFileBytes(fichas / "4713.ficha",
                   SimpleFicha("CHASSIESM003", "333", "GHI7J89", {{"QUANTIDADE", "1"}, {"LPINDICE1", "X"}}));
    SimService::Options options;
    options.fichasDir = fichas.path();
    SimService sim(options);
    root.writeIni(sim.host(), 300);

    // A bare X server: the session manager is what the test is about.
    RealDisplay::Options bare;
    bare.windowManager = false;
    bare.tray = false;
    RealDisplay display(bare);
    StartedProgram manager;
    ASSERT_TRUE(manager.start(QStringLiteral(VANTREL_TEST_SM), {}));
    ASSERT_TRUE(manager.firstLine.startsWith(QStringLiteral("SESSION_MANAGER="))) << manager.firstLine.toStdString();

    // No session bus: the desktop here has an X session manager and nothing else.
    AgentProcess agent(root.path(),
                       {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.name(), manager.firstLine.toStdString(),
                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
    QStringList events;
    auto waitForEvent = [&](const QString& wanted, int ms) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            const QString line = manager.readLine(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
            if (line.isEmpty())
                break;
            events << line;
            if (line == wanted)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(waitForEvent(QStringLiteral("ready"), 30000))
        << "the agent never joined the session: " << events.join(u' ').toStdString() << "\n"
        << agent.stderrText();
    ASSERT_TRUE(agent.waitFor([&] { return agent.stderrText().find("4713") != std::string::npos; }, 60s))
        << agent.stderrText();

    manager.process.write("shutdown\n");
    const bool died = waitForEvent(QStringLiteral("die"), 20000);
    EXPECT_TRUE(died) << events.join(u' ').toStdString();
    EXPECT_FALSE(events.contains(QStringLiteral("interact-done cancel=1"))) << "the logoff was cancelled";
    EXPECT_TRUE(events.contains(QStringLiteral("save-yourself-done success=1"))) << events.join(u' ').toStdString();
    const int exitCode = agent.wait(20s);
    EXPECT_EQ(exitCode, 0) << "the agent did not end when the session did\n" << agent.stderrText();
    if (exitCode == -1)
        agent.kill(); // a killed agent commits nothing: the check below shows it

    EXPECT_EQ(root.database().scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 4713"), "1")
        << "the open transaction was not committed";
}

} // namespace
