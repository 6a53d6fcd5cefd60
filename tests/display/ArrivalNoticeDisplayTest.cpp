// The arrival notice of the real agent on a real X server (Xvfb, openbox, trayer), read back from
// the screen while a poll cycle imports a dozen fichas: what the operator sees in the corner.

#include "display/NoticeLook.h"
#include "support/AgentProcess.h"
#include "support/RealDisplay.h"
#include "support/SimService.h"
#include "support/TestSupport.h"
#include "text/DatePattern.h"

#include <QColor>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <iterator>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vantrel::test
{
namespace
{

constexpr int kFichas = 12;
constexpr std::chrono::milliseconds kSlowFetch{2500};
constexpr std::chrono::milliseconds kPollInterval{3000};

using Clock = std::chrono::steady_clock;

struct Sample
{
    Clock::time_point at;
    QImage image;
    NoticeView view;
};

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The notice is the agent's own, whatever the window manager; one that composites shows windows
// through their alpha, one that does not shows them as their shape cuts them.
class RealDisplayNotice : public ::testing::TestWithParam<std::vector<std::string>>
{
};

TEST_P(RealDisplayNotice, RollsInDrawnAndStaysDrawnThroughACycleOfADozenFichas)
{
    RealDisplay::Options displayOptions;
    displayOptions.windowManagerCommand = GetParam();
    RealDisplay display(displayOptions);
    const QRect noticeRect = NoticeRect(display.size());

    AgentRoot root;
    SeedCompany(root.database());
    SimService::Options options;
    options.samples = kFichas;
    SimService sim(options);
    root.writeIni(sim.host(), static_cast<int>(kPollInterval.count()));

    AgentProcess agent(root.path(), display.environment());
    std::vector<Sample> samples;
    std::optional<Clock::time_point> cycleStart;
    std::optional<Clock::time_point> cycleEnd;
    std::optional<Clock::time_point> secondPoll;
    const auto deadline = Clock::now() + 90s;
    bool slowed = false;
    int iteration = 0;
    // The notice's own X window, looked at every few captures: what a window manager may do with it.
    int noticeLooks = 0;
    int mayTakeKeyboard = 0;
    int inTaskbar = 0;
    int active = 0;
    while (Clock::now() < deadline && agent.running()) {
        const auto now = Clock::now();
        if (iteration++ % 4 == 0 && !secondPoll) {
            const auto codes = sim.codes();
            const auto polls = std::count(codes.begin(), codes.end(), "200");
            if (!cycleStart && polls >= 1)
                cycleStart = now;
            // The timer starts again when a cycle ends: the next poll comes one interval after it.
            if (polls >= 2) {
                secondPoll = now;
                cycleEnd = now - kPollInterval;
            }
        }
        if (iteration % 4 == 1 && !slowed) {
            const auto codes = sim.codes();
            // Once the first ficha is confirmed, a later fetch keeps the cycle busy for a while: the
            // notice rolled in for the first must stay drawn meanwhile.
            if (std::count(codes.begin(), codes.end(), "300") >= 1) {
                sim.control("fault=slow:" + std::to_string(kSlowFetch.count()) + "&code=250&count=1");
                slowed = true;
            }
        }
        if (iteration % 4 == 2) {
            for (const RealDisplay::Window& w : display.windows()) {
                if (!w.viewable || w.geometry.width() != kNoticeWidth || !noticeRect.intersects(w.geometry))
                    continue;
                ++noticeLooks;
                const bool unmanaged = w.overrideRedirect;
                mayTakeKeyboard += unmanaged || !w.acceptsInput ? 0 : 1;
                inTaskbar += unmanaged || (w.skipTaskbar && w.skipPager) ? 0 : 1;
                active += display.activeWindow() == w.id ? 1 : 0;
            }
        }
        QImage image = display.capture(noticeRect);
        ASSERT_FALSE(image.isNull());
        const NoticeView view = Look(image);
        samples.push_back({now, std::move(image), view});
        if (secondPoll && now - *secondPoll > 7s - kPollInterval)
            break;
        std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(agent.running()) << agent.stderrText();
    ASSERT_TRUE(cycleStart.has_value()) << "no poll reached the service";
    ASSERT_TRUE(cycleEnd.has_value()) << "the cycle never ended";
    EXPECT_EQ(sim.fichas("300").size(), static_cast<size_t>(kFichas)) << agent.stderrText();

    // The operator types into the desk program while fichas arrive: the notice never takes the
    // keyboard and never shows in a taskbar or pager, however the window manager treats windows.
    ASSERT_GT(noticeLooks, 0) << "the notice's window was never found";
    EXPECT_EQ(mayTakeKeyboard, 0) << "of " << noticeLooks << " looks, the notice said it accepts input";
    EXPECT_EQ(inTaskbar, 0) << "of " << noticeLooks << " looks, the notice could be listed in a taskbar";
    EXPECT_EQ(active, 0) << "of " << noticeLooks << " looks, the notice was the active window";

    // Through the cycle the notice is on screen, drawn, most of the time.
    int inCycle = 0;
    int drawn = 0;
    int garbled = 0; // neither the face from the bottom up over the desktop, nor nothing
    for (const auto& s : samples) {
        if (s.at < *cycleStart || s.at > *cycleEnd)
            continue;
        ++inCycle;
        drawn += s.view.drawn() ? 1 : 0;
        garbled += s.view.anchored && s.view.desktopAbove ? 0 : 1;
    }
    ASSERT_GT(inCycle, 100);
    const double share = static_cast<double>(drawn) / inCycle;
    std::fprintf(stderr, "notice drawn in %d of %d captures of a %d-ficha cycle lasting %.1f s: %.0f %%\n", drawn,
                 inCycle, kFichas, Seconds(*cycleEnd - *cycleStart), 100 * share);
    EXPECT_GT(share, 0.6);
    EXPECT_LE(garbled * 50, inCycle) << garbled << " captures showed something else than the rolling face";

    // The whole face, once rolled in.
    const auto whole = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.view.whole(); });
    ASSERT_NE(whole, samples.end()) << "the notice's face was never seen whole";
    if (const char* dir = std::getenv("VANTREL_DISPLAY_SHOTS"))
        whole->image.save(QString::fromUtf8(dir) + "/notice-whole.png");

    // Mid-roll: the lower part of that same face, in its place, and the desktop above it.
    const auto midRoll = std::find_if(samples.begin(), samples.end(), [](const Sample& s) {
        return s.view.drawn() && s.view.desktopAbove && s.view.faceRows >= 28 && s.view.faceRows <= 45;
    });
    ASSERT_NE(midRoll, samples.end()) << "no capture caught the notice part way through its roll";
    const int top = kNoticeHeight - kOutline - midRoll->view.faceRows;
    EXPECT_TRUE(SameRows(midRoll->image, whole->image, top, kNoticeHeight - kOutline))
        << "the revealed rows are not the notice's own face in place (" << midRoll->view.faceRows << " rows)";
    if (const char* dir = std::getenv("VANTREL_DISPLAY_SHOTS"))
        midRoll->image.save(QString::fromUtf8(dir) + "/notice-midroll.png");

    // While the cycle waits for the slow fetch, the notice stays on screen whole.
    Clock::duration longestWhole{};
    for (auto run = samples.begin(); run != samples.end();) {
        const auto end = std::find_if(run, samples.end(), [&](const Sample& s) {
            return !s.view.whole() || s.at < *cycleStart || s.at > *cycleEnd;
        });
        if (end != run)
            longestWhole = std::max(longestWhole, std::prev(end)->at - run->at);
        run = end == samples.end() ? end : std::next(end);
    }
    EXPECT_GT(longestWhole, kSlowFetch - 500ms) << "the notice did not stay drawn while the cycle went on";

    // Six seconds after the cycle's end the notice is gone.
    const auto after =
        std::find_if(samples.begin(), samples.end(), [&](const Sample& s) { return s.at > *cycleEnd + 6s; });
    ASSERT_NE(after, samples.end());
    EXPECT_TRUE(after->view.gone()) << after->view.faceRows << " face rows still on screen";
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, RealDisplayNotice,
                         ::testing::Values(std::vector<std::string>{"openbox", "--sm-disable"},
                                           std::vector<std::string>{"dbus-run-session", "--", "xfwm4",
                                                                    "--compositor=on", "--sm-client-disable"}),
                         [](const auto& info) { return info.param.size() > 2 ? info.param[2] : info.param.front(); });

} // namespace
} // namespace vantrel::test
