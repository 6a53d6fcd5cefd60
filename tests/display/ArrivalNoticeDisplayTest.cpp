// The arrival notice of the real agent on a real X server (Xvfb, a window manager, trayer) while a
// poll cycle imports a dozen fichas: what the operator sees in the corner, read back from the
// screen, and what the operator types meanwhile into another program, read back from that program.

#include "display/NoticeLook.h"
#include "display/WindowManagers.h"
#include "support/AgentProcess.h"
#include "support/ChildProcess.h"
#include "support/RealDisplay.h"
#include "support/SimService.h"
#include "support/TestSupport.h"
#include "text/DatePattern.h"

#include <QColor>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <sstream>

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

// Openbox, Xfce's xfwm4 with and without its compositor, and GNOME's mutter (which composites): a
// window manager decides where a window it handles goes, whether it is raised and who gets the
// keyboard; one that composites shows windows through their alpha, one that does not shows them as
// their shape cuts them.
class UnderAWindowManager : public ::testing::TestWithParam<WindowManagerCommand>
{
protected:
    static RealDisplay::Options DisplayOptions()
    {
        RealDisplay::Options options;
        options.windowManagerCommand = GetParam();
        return options;
    }
};

TEST_P(UnderAWindowManager, RollsInDrawnAndStaysDrawnThroughACycleOfADozenFichas)
{
    RealDisplay display(DisplayOptions());
    const QRect noticeRect = NoticeRect(display.size());
    // The desktop where the notice will stand: Xvfb's black root, or what a compositing window
    // manager paints behind the windows (mutter's pattern).
    std::this_thread::sleep_for(1s); // a compositor's first frame
    const QImage bare = display.capture(noticeRect);
    ASSERT_FALSE(bare.isNull());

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
        const NoticeView view = Look(image, bare);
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
        const bool fine = s.view.anchored && s.view.desktopAbove;
        if (!fine && garbled == 0)
            if (const char* dir = std::getenv("VANTREL_DISPLAY_SHOTS"))
                s.image.save(QString::fromUtf8(dir) + "/notice-garbled.png");
        garbled += fine ? 0 : 1;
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

// The operator's typing: line n of it, letters of both cases, digits and punctuation, its number at
// both ends, so that a key lost, doubled or moved to another line shows.
constexpr int kTypedLines = 50;
std::string TypedLine(int n)
{
    char line[80];
    std::snprintf(line, sizeof line, "%02d Ficha-%02d, Linha: 0123456789 %02d", n, n, n);
    return line;
}

std::vector<std::string> ReadLines(const fs::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Describe(const RealDisplay& display, unsigned window)
{
    std::ostringstream out;
    out << "window 0x" << std::hex << window << std::dec;
    if (const auto w = display.window(window))
        out << " \"" << w->title.toStdString() << "\" " << w->geometry.width() << "x" << w->geometry.height();
    else
        out << " (untitled)";
    return out.str();
}

// The operator types all day into the desk program while fichas arrive: no notice may take a key
// from it. A terminal stands in for the desk program, writing every line it reads to a file; the
// keys are typed as a keyboard types them, to whatever window has the focus, while a dozen notices
// roll in, blink and stay on screen.
TEST_P(UnderAWindowManager, TypingIntoAnotherProgramLosesNoKeyWhileADozenNoticesRoll)
{
    ASSERT_TRUE(HaveProgram("xterm")) << "xterm is missing (scripts/setup-deps installs it)";
    RealDisplay display(DisplayOptions());

    TempDir dir;
    const fs::path typed = dir / "typed.txt";
    const std::string title = "desk-program-stand-in";
    ChildProcess terminal(
        {"xterm", "-T", title, "-geometry", "80x20+40+40", "-e", "sh", "-c", "exec cat >\"$0\"", typed.string()},
        display.environment());
    const CommandResult found = RunCommand(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}, display.environment(), 30s);
    ASSERT_EQ(found.exitCode, 0) << "the terminal's window never showed: " << found.output;
    const unsigned terminalWindow = static_cast<unsigned>(std::stoul(found.output));
    ASSERT_TRUE(display.xdotool({"windowactivate", "--sync", std::to_string(terminalWindow)}));
    ASSERT_TRUE(display.xdotool({"windowfocus", "--sync", std::to_string(terminalWindow)}));
    ASSERT_TRUE(WaitUntil(
        [&] { return display.activeWindow() == terminalWindow && display.hasInputFocus(terminalWindow); }, 10s))
        << "the terminal did not get the keyboard: " << Describe(display, display.inputFocus()) << " has it";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(typed); }, 10s)) << "the terminal's command did not start";

    AgentRoot root;
    SeedCompany(root.database());
    SimService::Options options;
    options.samples = kFichas;
    SimService sim(options);
    // Every ficha a second in coming, as over a slow line: the cycle lasts as long as the typing.
    sim.control("fault=slow:1000&code=250&count=" + std::to_string(kFichas));
    root.writeIni(sim.host(), static_cast<int>(kPollInterval.count()));
    AgentProcess agent(root.path(), display.environment());

    std::unique_ptr<ChildProcess> typist; // one line at a time, so that the lines go in order
    int nextLine = 1;
    bool polled = false;
    long confirmed = 0;
    int looks = 0;
    int otherActive = 0;
    int focusAway = 0;
    std::string firstOtherActive; // the first window seen active instead of the terminal
    std::string firstFocusAway;   // the first seen with the keyboard instead of it
    int linesWithNotice = 0;      // lines typed, in part at least, while a notice was on screen
    int lastLineWithNotice = 0;
    const auto deadline = Clock::now() + 180s;
    for (int iteration = 0; Clock::now() < deadline && agent.running(); ++iteration) {
        if (iteration % 4 == 0) {
            const auto codes = sim.codes();
            polled = polled || std::count(codes.begin(), codes.end(), "200") >= 1;
            confirmed = std::count(codes.begin(), codes.end(), "300");
        }
        bool typing = typist && typist->running();
        // Spread through the cycle: line n waits for its share of the fichas to come in.
        if (!typing && nextLine <= kTypedLines && polled && confirmed * kTypedLines >= (nextLine - 1) * kFichas) {
            typist = std::make_unique<ChildProcess>(
                std::vector<std::string>{"xdotool", "type", TypedLine(nextLine++) + "\n"}, display.environment());
            typing = true;
        }
        if (!typing && nextLine > kTypedLines && confirmed >= kFichas)
            break;

        ++looks;
        if (const unsigned active = display.activeWindow(); active != terminalWindow) {
            if (otherActive++ == 0)
                firstOtherActive = Describe(display, active);
        }
        if (!display.hasInputFocus(terminalWindow)) {
            if (focusAway++ == 0)
                firstFocusAway = Describe(display, display.inputFocus());
        }
        if (typing && lastLineWithNotice != nextLine - 1 && iteration % 2 == 0) {
            const auto windows = display.windows();
            if (std::any_of(windows.begin(), windows.end(), [](const RealDisplay::Window& w) {
                    return w.viewable && w.geometry.size() == QSize(kNoticeWidth, kNoticeHeight);
                })) {
                lastLineWithNotice = nextLine - 1;
                ++linesWithNotice;
            }
        }
        std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(agent.running()) << agent.stderrText();
    ASSERT_GT(nextLine, kTypedLines) << "only " << nextLine - 1 << " lines typed, " << confirmed
                                     << " fichas confirmed before the deadline";
    EXPECT_EQ(sim.fichas("300").size(), static_cast<size_t>(kFichas)) << agent.stderrText();
    std::fprintf(stderr, "%d of %d lines typed while a notice was on screen; %d looks at the keyboard's focus\n",
                 linesWithNotice, kTypedLines, looks);
    // Not a test of the notice unless keys went in while it was on screen.
    EXPECT_GT(linesWithNotice, 0) << "no line was typed while a notice was on screen";

    // The terminal kept the keyboard all along.
    EXPECT_EQ(otherActive, 0) << "of " << looks << " looks, " << otherActive << " found another window active, first "
                              << firstOtherActive;
    EXPECT_EQ(focusAway, 0) << "of " << looks << " looks, " << focusAway
                            << " found the keyboard focus elsewhere, first on " << firstFocusAway;

    // Every line reached it, in order, whole.
    std::vector<std::string> expected;
    for (int n = 1; n <= kTypedLines; ++n)
        expected.push_back(TypedLine(n));
    std::vector<std::string> lines;
    WaitUntil([&] { return (lines = ReadLines(typed)).size() >= expected.size(); }, 10s);
    const auto [read, typedLine] = std::mismatch(lines.begin(), lines.end(), expected.begin(), expected.end());
    EXPECT_TRUE(read == lines.end() && typedLine == expected.end())
        << "the terminal read " << lines.size() << " of " << kTypedLines << " lines; the first that differs, line "
        << typedLine - expected.begin() + 1 << ", read \"" << (read != lines.end() ? *read : "(nothing)")
        << "\", typed \"" << (typedLine != expected.end() ? *typedLine : "(nothing)") << "\"";
}

// A bottom panel (trayer as a dock that reserves its strip, 49 pixels high, as Xfce's is) with the
// notification area in it: every notice stands inside the work area the window manager leaves, and
// the tray menu the operator opens over the corner stays readable however many notices roll and
// blink behind it.
TEST(RealDisplayNotice, StaysInTheWorkAreaAndBeneathAnOpenTrayMenu)
{
    RealDisplay::Options displayOptions;
    displayOptions.trayAsBottomPanel = true;
    displayOptions.trayHeight = 49;
    RealDisplay display(displayOptions);
    QRect workArea;
    ASSERT_TRUE(
        WaitUntil([&] { return (workArea = display.workArea()).height() == display.size().height() - 49; }, 10s))
        << "the panel reserved no strip: work area " << workArea.height() << " high";

    AgentRoot root;
    SeedCompany(root.database());
    SimService::Options options;
    options.samples = 1;
    options.reofferConfirmed = true; // one ficha in every cycle, every two seconds
    SimService sim(options);
    root.writeIni(sim.host(), 2000);
    AgentProcess agent(root.path(), display.environment());

    const auto notice = [&]() -> std::optional<RealDisplay::Window> {
        for (const RealDisplay::Window& w : display.topLevels())
            if (w.overrideRedirect && w.geometry.size() == QSize(kNoticeWidth, kNoticeHeight))
                return w;
        return std::nullopt;
    };
    std::optional<RealDisplay::Window> shown;
    ASSERT_TRUE(WaitUntil([&] { return (shown = notice()).has_value(); }, 60s)) << agent.stderrText();
    EXPECT_TRUE(workArea.contains(shown->geometry))
        << "the notice at " << shown->geometry.x() << "," << shown->geometry.y() << " leaves the work area (bottom "
        << workArea.bottom() << ")";
    // In the work area's corner, as it stood in the screen's.
    EXPECT_LE(workArea.right() - shown->geometry.right(), 8);
    EXPECT_LE(workArea.bottom() - shown->geometry.bottom(), 8);

    // The icon's menu, opened over the corner while the notice is on screen.
    const QRect tray = display.trayRect();
    QPoint icon;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QImage image = display.capture(tray);
            QRect drawn;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) != image.pixel(1, 1))
                        drawn |= QRect(x, y, 1, 1);
            icon = tray.topLeft() + drawn.center();
            return drawn.width() >= 12 && drawn.height() >= 12;
        },
        10s));
    ASSERT_TRUE(
        display.xdotool({"mousemove", "--sync", std::to_string(icon.x()), std::to_string(icon.y()), "click", "3"}));
    std::optional<RealDisplay::Window> menu;
    ASSERT_TRUE(WaitUntil(
        [&] {
            menu.reset();
            for (const RealDisplay::Window& w : display.topLevels())
                if (w.overrideRedirect && w.geometry.size() != QSize(kNoticeWidth, kNoticeHeight) &&
                    w.geometry.height() > 30)
                    menu = w;
            return menu.has_value();
        },
        10s))
        << "no menu came up";
    std::this_thread::sleep_for(300ms);
    const QImage opened = display.capture(menu->geometry);

    // For eight seconds (four cycles, each with its notice rolling in and blinking) the menu stays
    // on top, drawn as it opened.
    int looks = 0;
    int overlapping = 0;
    int covered = 0;
    int changed = 0;
    const auto until = Clock::now() + 8s;
    while (Clock::now() < until && agent.running()) {
        const auto levels = display.topLevels();
        int menuAt = -1;
        int noticeAt = -1;
        for (int i = 0; i < static_cast<int>(levels.size()); ++i) {
            if (levels[i].id == menu->id)
                menuAt = i;
            else if (levels[i].overrideRedirect && levels[i].geometry.size() == QSize(kNoticeWidth, kNoticeHeight))
                noticeAt = i;
        }
        ASSERT_GE(menuAt, 0) << "the menu closed by itself";
        ++looks;
        if (noticeAt >= 0 && levels[noticeAt].geometry.intersects(menu->geometry)) {
            ++overlapping;
            covered += noticeAt > menuAt ? 1 : 0;
        }
        changed += display.capture(menu->geometry) != opened ? 1 : 0;
        std::this_thread::sleep_for(40ms);
    }
    std::fprintf(stderr,
                 "%d looks at the open menu: the notice over its rectangle in %d, above it in %d; the menu "
                 "drawn otherwise in %d\n",
                 looks, overlapping, covered, changed);
    if (const char* dir = std::getenv("VANTREL_DISPLAY_SHOTS"))
        display.captureScreen().save(QString::fromUtf8(dir) + "/notice-under-menu.png");
    EXPECT_GT(overlapping, 0) << "the notice never stood where the menu is: the test shows nothing";
    EXPECT_EQ(covered, 0);
    EXPECT_EQ(changed, 0);
    ASSERT_TRUE(display.xdotool({"key", "Escape"}));
    const auto codes = sim.codes();
    EXPECT_GE(std::count(codes.begin(), codes.end(), "300"), 3) << "fewer cycles than meant";
    EXPECT_TRUE(agent.running()) << agent.stderrText();
}

INSTANTIATE_TEST_SUITE_P(RealDisplayNotice, UnderAWindowManager,
                         ::testing::ValuesIn(WithGnomeWindowManager(WithCompositingWindowManager(WindowManagers()))),
                         WindowManagerName);

} // namespace
} // namespace vantrel::test
