// The connectivity check of the real agent on a real X server, against a service host that never
// answers: the attempt lines read back from the screen, timed from the window's opening, and the
// squares moving all along.

#include "support/AgentProcess.h"
#include "support/RealDisplay.h"
#include "support/SilentHost.h"
#include "support/TestSupport.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace vantrel::test
{
namespace
{

using Clock = std::chrono::steady_clock;

constexpr QSize kWindowSize{312, 153};
constexpr QRect kMessage{16, 92, 281, 14}; // the message line
constexpr QRect kSquares{56, 48, 204, 33}; // pn1 .. pn7, the highlighted one included

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

TEST(RealDisplayConnectivityCheck, AttemptLinesThreeSecondsApartAgainstAHostThatNeverAnswers)
{
    RealDisplay display;
    SilentHost silent;
    AgentRoot root;
    SeedCompany(root.database());
    // The poll gives up connecting after a second and opens the check.
    root.writeIni(silent.host(), 500, "[service]\ntimeout_ms=1000\n");
    AgentProcess agent(root.path(), display.environment());

    std::optional<RealDisplay::Window> window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            window = display.findWindow(QStringLiteral("Vantrel"), kWindowSize);
            return window && window->viewable;
        },
        30s, 10ms))
        << agent.stderrText();
    const Clock::time_point opened = Clock::now();
    // Let the first frame be drawn before taking the reference.
    std::this_thread::sleep_for(100ms);

    const QPoint origin = window->geometry.topLeft();
    QImage message = display.capture(kMessage.translated(origin));
    QImage squares = display.capture(kSquares.translated(origin));
    std::vector<Clock::duration> lines;
    Clock::time_point lastSquaresChange = Clock::now();
    Clock::duration longestStill{};
    while (Clock::now() - opened < 10500ms && agent.running()) {
        const QImage nowMessage = display.capture(kMessage.translated(origin));
        const QImage nowSquares = display.capture(kSquares.translated(origin));
        const auto now = Clock::now();
        // The third line comes with the information panel over it: one change, not two.
        if (nowMessage != message && (lines.empty() || now - opened - lines.back() > 500ms))
            lines.push_back(now - opened);
        message = nowMessage;
        if (nowSquares != squares) {
            longestStill = std::max(longestStill, now - lastSquaresChange);
            lastSquaresChange = now;
        }
        squares = nowSquares;
        std::this_thread::sleep_for(15ms);
    }
    ASSERT_TRUE(agent.running()) << agent.stderrText();

    std::string timeline;
    for (const auto& at : lines) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, " %.2f s", Seconds(at));
        timeline += buffer;
    }
    std::fprintf(stderr, "attempt lines after the window opened:%s; squares still at most %.2f s\n", timeline.c_str(),
                 Seconds(longestStill));
    ASSERT_EQ(lines.size(), 3u) << timeline;
    for (size_t i = 0; i < lines.size(); ++i) {
        const double expected = 3.0 * static_cast<double>(i + 1);
        EXPECT_NEAR(Seconds(lines[i]), expected, 0.5) << "attempt " << i + 1 << ":" << timeline;
    }
    EXPECT_NEAR(Seconds(lines[1] - lines[0]), 3.0, 0.4) << timeline;
    EXPECT_NEAR(Seconds(lines[2] - lines[1]), 3.0, 0.4) << timeline;
    // A step every 300 ms; the squares never freeze while an attempt waits.
    EXPECT_LT(longestStill, 700ms);

    if (const char* dir = std::getenv("VANTREL_DISPLAY_SHOTS"))
        display.capture(window->geometry).save(QString::fromUtf8(dir) + "/connectivity-check-given-up.png");
}

} // namespace
} // namespace vantrel::test
