// The real agent's main window and tray icon on a real X server under a window manager
// (openbox): with a notification area (trayer) the window starts hidden and a double click on the
// icon brings it up, active; without one the window starts minimised.

#include "display/WindowManagers.h"
#include "support/AgentProcess.h"
#include "support/RealDisplay.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace vantrel::test
{
namespace
{

constexpr QSize kMainWindow{626, 468};
// trayer's place, as RealDisplay starts it: the right of the top edge, 120 x 24.
constexpr int kTrayWidth = 120;
constexpr int kTrayHeight = 24;

// The centre of whatever is drawn in the notification area over its plain background.
std::optional<QPoint> IconInTray(const RealDisplay& display)
{
    const QRect tray(display.size().width() - kTrayWidth, 0, kTrayWidth, kTrayHeight);
    const QImage image = display.capture(tray);
    if (image.isNull())
        return std::nullopt;
    const QRgb background = image.pixel(1, kTrayHeight / 2);
    QRect drawn;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                drawn |= QRect(x, y, 1, 1);
    // An icon, not a stray pixel: the agent's is 16 pixels or more across.
    if (drawn.width() < 12 || drawn.height() < 12)
        return std::nullopt;
    return tray.topLeft() + drawn.center();
}

struct Agent
{
    explicit Agent(const RealDisplay& display)
    {
        SeedCompany(root.database());
        root.writeIni(sim.host(), 60000);
        process = std::make_unique<AgentProcess>(root.path(), display.environment());
    }
    AgentRoot root;
    SimService sim{SimService::Options{}};
    std::unique_ptr<AgentProcess> process;
};

TEST(RealDisplayTray, IconInTheTrayAndADoubleClickRaisesTheWindow)
{
    RealDisplay display;
    Agent agent(display);

    std::optional<QPoint> icon;
    ASSERT_TRUE(WaitUntil([&] { return (icon = IconInTray(display)).has_value(); }, 30s))
        << "no icon in the notification area\n"
        << agent.process->stderrText();
    // Started hidden: reachable from the tray only.
    std::this_thread::sleep_for(500ms);
    const auto before = display.findWindow(QStringLiteral("Vantrel"), kMainWindow);
    EXPECT_TRUE(!before || !before->viewable) << "the main window is on screen at start";

    ASSERT_TRUE(display.xdotool({"mousemove", std::to_string(icon->x()), std::to_string(icon->y()), "click", "--repeat",
                                 "2", "--delay", "80", "1"}));
    std::optional<RealDisplay::Window> window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            window = display.findWindow(QStringLiteral("Vantrel"), kMainWindow);
            return window && window->viewable;
        },
        10s))
        << agent.process->stderrText();
    EXPECT_FALSE(window->iconic);
    EXPECT_TRUE(WaitUntil([&] { return display.activeWindow() == window->id; }, 5s)) << "not the active window";
    // On screen and in front: its middle shows the window, not the desktop.
    const QImage middle = display.capture(QRect(window->geometry.center() - QPoint(20, 20), QSize(40, 40)));
    EXPECT_NE(middle.pixel(0, 0), qRgb(0, 0, 0));
    if (const char* dir = std::getenv("VANTREL_DISPLAY_SHOTS"))
        display.captureScreen().save(QString::fromUtf8(dir) + "/tray-opened.png");
    EXPECT_TRUE(agent.process->running()) << agent.process->stderrText();
}

// Openbox, and Xfce's xfwm4, as a desktop without a notification area has them.
class WithoutANotificationArea : public ::testing::TestWithParam<WindowManagerCommand>
{
};

TEST_P(WithoutANotificationArea, TheWindowStartsMinimised)
{
    RealDisplay::Options options;
    options.tray = false;
    options.windowManagerCommand = GetParam();
    const auto missing = RealDisplay::MissingPrograms(options);
    ASSERT_TRUE(missing.empty()) << missing.front() << " is missing (scripts/setup-deps installs it)";
    RealDisplay display(options);
    Agent agent(display);

    std::optional<RealDisplay::Window> window;
    // The window manager has taken the window over once it has a WM_STATE of either kind.
    ASSERT_TRUE(WaitUntil(
        [&] {
            window = display.findWindow(QStringLiteral("Vantrel"), kMainWindow);
            return window && (window->iconic || window->viewable);
        },
        30s))
        << agent.process->stderrText();
    // Give a window that would open normally the time to do it.
    std::this_thread::sleep_for(1s);
    window = display.findWindow(QStringLiteral("Vantrel"), kMainWindow);
    ASSERT_TRUE(window.has_value());
    EXPECT_TRUE(window->iconic) << "not minimised";
    EXPECT_FALSE(window->viewable) << "on screen";
    EXPECT_NE(display.activeWindow(), window->id) << "took the keyboard";

    // A second start hands over to the running agent, whose window comes back in the middle of
    // the screen, in front.
    AgentProcess second(agent.root.path(), display.environment());
    EXPECT_EQ(second.wait(20s), 0) << second.stderrText();
    ASSERT_TRUE(WaitUntil(
        [&] {
            window = display.findWindow(QStringLiteral("Vantrel"), kMainWindow);
            return window && window->viewable && !window->iconic;
        },
        10s));
    EXPECT_TRUE(WaitUntil([&] { return display.activeWindow() == window->id; }, 5s)) << "not the active window";
    const QPoint middle(display.size().width() / 2, display.size().height() / 2);
    EXPECT_TRUE(WaitUntil(
        [&] {
            window = display.findWindow(QStringLiteral("Vantrel"), kMainWindow);
            return window && (window->geometry.center() - middle).manhattanLength() <= 40;
        },
        3s))
        << "not centred: " << window->geometry.x() << "," << window->geometry.y();
    EXPECT_TRUE(agent.process->running()) << agent.process->stderrText();
}

INSTANTIATE_TEST_SUITE_P(RealDisplayTray, WithoutANotificationArea, ::testing::ValuesIn(WindowManagers()),
                         WindowManagerName);

} // namespace
} // namespace vantrel::test
