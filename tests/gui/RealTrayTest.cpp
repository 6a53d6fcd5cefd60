// The tray icon on a real X display with a notification area, reached with real clicks
// (scripts/tray-check starts Xvfb and trayer and runs this with VANTREL_REAL_TRAY=1; before trayer
// it runs the late-tray check with VANTREL_REAL_TRAY=late).

#include "GuiEnvironment.h"
#include "gui/MainWindow.h"
#include "gui/MessageBox.h"

#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <cstdio>
#include <gtest/gtest.h>

namespace vantrel
{
namespace
{

// Runs xdotool while the event loop goes on, so that the clicks reach the icon as they happen.
bool Xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    test::PumpUntil([&] { return process.state() == QProcess::NotRunning; }, 5000);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A session whose panel comes after the agent (autostart racing the panel): the window waits
// minimised, then the icon goes into the tray and the window leaves the taskbar.
TEST(RealTray, ATrayStartedLaterGetsTheIcon)
{
    if (qEnvironmentVariable("VANTREL_REAL_TRAY") != QLatin1String("late")) {
        GTEST_SKIP() << "VANTREL_REAL_TRAY not set to late";
    }
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "must start without a tray";
    MainWindow window;
    EXPECT_TRUE(window.traylessMode());
    window.ShowAtStartup();
    EXPECT_TRUE(window.isMinimized());
    auto& shell = dynamic_cast<QtTrayShell&>(window.trayIcon->shell());
    EXPECT_EQ(shell.trayIcon(), nullptr);

    QProcess trayer;
    trayer.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                  QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                  QStringLiteral("120"), QStringLiteral("--height"), QStringLiteral("24")});
    ASSERT_TRUE(trayer.waitForStarted(5000));
    EXPECT_TRUE(test::PumpUntil([&] { return shell.trayIcon() != nullptr; }, 10000)) << "the icon was never added";
    if (shell.trayIcon() != nullptr) {
        EXPECT_TRUE(test::PumpUntil([&] { return shell.trayIcon()->geometry().topLeft() != QPoint(0, 0); }, 5000))
            << "never embedded";
        EXPECT_EQ(shell.trayIcon()->toolTip(), QStringLiteral("Vantrel"));
    }
    EXPECT_FALSE(window.traylessMode());
    EXPECT_FALSE(window.isVisible());
    trayer.kill();
    trayer.waitForFinished(5000);
}

TEST(RealTray, DoubleClickOpensRightClickShowsTheMenu)
{
    if (qEnvironmentVariable("VANTREL_REAL_TRAY") != QLatin1String("1")) {
        GTEST_SKIP() << "VANTREL_REAL_TRAY not set";
    }
    ASSERT_TRUE(test::PumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
    MainWindow window;
    EXPECT_FALSE(window.traylessMode());
    window.ShowAtStartup();
    auto& shell = dynamic_cast<QtTrayShell&>(window.trayIcon->shell());
    ASSERT_NE(shell.trayIcon(), nullptr);
    // The icon's place is known once the notification area has embedded it.
    ASSERT_TRUE(test::PumpUntil([&] { return shell.trayIcon()->geometry().topLeft() != QPoint(0, 0); }, 5000));
    EXPECT_EQ(shell.trayIcon()->toolTip(), QStringLiteral("Vantrel"));
    const QPoint centre = shell.trayIcon()->geometry().center();
    std::fprintf(stderr, "tray icon at %d,%d %dx%d\n", shell.trayIcon()->geometry().x(),
                 shell.trayIcon()->geometry().y(), shell.trayIcon()->geometry().width(),
                 shell.trayIcon()->geometry().height());
    const QStringList moveThere{QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())};

    ASSERT_TRUE(
        Xdotool(moveThere + QStringList{QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                                        QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
    EXPECT_TRUE(test::PumpUntil([&] { return window.isVisible(); }, 5000)) << "a double click opens the window";

    window.close();
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(Xdotool(moveThere + QStringList{QStringLiteral("click"), QStringLiteral("3")}));
    EXPECT_TRUE(test::PumpUntil([&] { return window.trayMenu->isVisible(); }, 5000)) << "a right click pops the menu";
    EXPECT_EQ(window.trayMenu->defaultAction(), window.detailsAction);
    window.trayMenu->hide();

    MessageBox::setNextAnswer(MessageBox::Answer::No);
    window.exitAction->trigger();
    EXPECT_FALSE(window.exitFlag());
    test::Pump(100);
}

} // namespace
} // namespace vantrel
