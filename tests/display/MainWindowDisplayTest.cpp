// The real agent's main window and the dialogs it opens on a real X server, as the operator meets
// them: every dialog drawn while the main window is shown, under each window manager; a desktop
// without a notification area (GNOME's mutter among them) where the window minimises instead of
// hiding; the connectivity check's closing panel that nobody answers; a screen at twice the scale.

#include "display/WindowManagers.h"
#include "support/AgentProcess.h"
#include "support/PrivateCups.h"
#include "support/RealDisplay.h"
#include "support/SilentHost.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace vantrel::test
{
namespace
{

using Clock = std::chrono::steady_clock;

const QString kCaption = QStringLiteral("Vantrel");
constexpr QSize kMainWindow{626, 468};
constexpr QSize kCheckWindow{312, 153};
// Centres of the main window's buttons in its client area.
constexpr QPoint kMinimiseButton{441 + 32, 350 + 11};
constexpr QPoint kSaveButton{327 + 24, 350 + 11};
constexpr QPoint kPrintButton{378 + 30, 350 + 11};
constexpr QPoint kExitButton{507 + 44, 350 + 11};
constexpr int kExitServiceUnreachable = 69;

// The centre of whatever is drawn in the notification area over its plain background.
std::optional<QPoint> IconInTray(const RealDisplay& display)
{
    const QRect tray = display.trayRect();
    const QImage image = display.capture(tray);
    if (image.isNull())
        return std::nullopt;
    const QRgb background = image.pixel(1, 1);
    QRect drawn;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                drawn |= QRect(x, y, 1, 1);
    if (drawn.width() < 12 || drawn.height() < 12)
        return std::nullopt;
    return tray.topLeft() + drawn.center();
}

// How a capture of a window reads: a window that was never painted shows Xvfb's black desktop.
struct Painted
{
    double blackShare = 0; // pixels that are black
    int blackRows = 0;     // rows that are black from edge to edge
    double lightShare = 0; // pixels of a light face (dialog backgrounds, white panels)
    int inkPixels = 0;     // dark but not black: the anti-aliased edges of drawn words and lines

    bool drawn() const { return blackShare < 0.2 && blackRows < 4 && lightShare > 0.4 && inkPixels > 20; }
    std::string describe() const
    {
        char text[160];
        std::snprintf(text, sizeof text, "%.0f %% black, %d black rows, %.0f %% light, %d ink pixels", 100 * blackShare,
                      blackRows, 100 * lightShare, inkPixels);
        return text;
    }
};

Painted Judge(const QImage& image)
{
    Painted p;
    if (image.isNull() || image.width() == 0)
        return p;
    long black = 0;
    long light = 0;
    for (int y = 0; y < image.height(); ++y) {
        int rowBlack = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            const int grey = qGray(c);
            if (qRed(c) < 12 && qGreen(c) < 12 && qBlue(c) < 12)
                ++rowBlack;
            else if (grey > 170)
                ++light;
            else if (grey > 30 && grey < 140)
                ++p.inkPixels;
        }
        black += rowBlack;
        p.blackRows += rowBlack == image.width() ? 1 : 0;
    }
    const double all = static_cast<double>(image.width()) * image.height();
    p.blackShare = static_cast<double>(black) / all;
    p.lightShare = static_cast<double>(light) / all;
    return p;
}

struct Agent
{
    Agent(const RealDisplay& display, const std::string& host, int pollIntervalMs, const std::string& extraIni = {},
          std::vector<std::string> extraEnv = {})
        : environment(display.environment())
    {
        SeedCompany(root.database());
        root.writeIni(host, pollIntervalMs, extraIni);
        environment.insert(environment.end(), extraEnv.begin(), extraEnv.end());
        process = std::make_unique<AgentProcess>(root.path(), environment);
    }
    // A second start hands over to the running agent, which shows its window.
    void showWindow() const
    {
        AgentProcess second(root.path(), environment);
        EXPECT_EQ(second.wait(20s), 0) << second.stderrText();
    }
    // The same, once the agent's icon is in the tray (it has started); false when it never came.
    [[nodiscard]] bool showWindowOnceInTray(const RealDisplay& display) const
    {
        if (!WaitUntil([&] { return IconInTray(display).has_value(); }, 30s))
            return false;
        showWindow();
        return true;
    }
    AgentRoot root;
    std::vector<std::string> environment;
    std::unique_ptr<AgentProcess> process;
};

std::optional<RealDisplay::Window> WaitForShown(const RealDisplay& display, QSize size,
                                                std::chrono::milliseconds timeout = 20s)
{
    std::optional<RealDisplay::Window> window;
    WaitUntil(
        [&] {
            window = display.findWindow(kCaption, size);
            return window && window->viewable && !window->iconic;
        },
        timeout);
    return window && window->viewable && !window->iconic ? window : std::nullopt;
}

bool Click(const RealDisplay& display, QPoint at, const char* button = "1")
{
    return display.xdotool({"mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click", button});
}

// --- Dialogs drawn while the main window is shown ---------------------------------------------

class WhileTheWindowIsShown : public ::testing::TestWithParam<WindowManagerCommand>
{
protected:
    static RealDisplay::Options DisplayOptions()
    {
        RealDisplay::Options options;
        options.windowManagerCommand = GetParam();
        return options;
    }
};

// A new top-level window of the agent's other than the main one, on screen.
std::optional<RealDisplay::Window> NewDialog(const RealDisplay& display, unsigned mainWindow)
{
    for (const RealDisplay::Window& w : display.windows())
        if (w.viewable && !w.iconic && w.id != mainWindow && w.geometry.width() > 100 && w.geometry.height() > 60 &&
            w.geometry.size() != QSize(120, 24))
            return w;
    return std::nullopt;
}

// How the dialog reads once it has had time to be drawn, as an operator would give it: far more
// than a window needs. The dialog is looked up again, for where the window manager put it.
Painted JudgeOnceDrawn(const RealDisplay& display, std::optional<RealDisplay::Window>& dialog)
{
    Painted painted;
    WaitUntil(
        [&] {
            dialog = display.window(dialog->id);
            return dialog && (painted = Judge(display.capture(dialog->geometry))).drawn();
        },
        1500ms, 100ms);
    return painted;
}

std::string Describe(const RealDisplay::Window& dialog, const Painted& painted)
{
    return "\"" + dialog.title.toStdString() + "\" " + std::to_string(dialog.geometry.width()) + "x" +
           std::to_string(dialog.geometry.height()) + ": " + painted.describe();
}

void SaveShot(const RealDisplay& display, const RealDisplay::Window& dialog, const QString& name)
{
    if (const char* dir = std::getenv("VANTREL_DISPLAY_SHOTS"))
        display.capture(dialog.geometry).save(QString::fromUtf8(dir) + "/" + name + ".png");
}

TEST_P(WhileTheWindowIsShown, EveryDialogOfTheWindowIsDrawn)
{
    RealDisplay display(DisplayOptions());
    SimService sim{SimService::Options{}};
    Agent agent(display, sim.host(), 600000);
    ASSERT_TRUE(agent.showWindowOnceInTray(display)) << agent.process->stderrText();
    const auto window = WaitForShown(display, kMainWindow);
    ASSERT_TRUE(window.has_value()) << agent.process->stderrText();
    std::this_thread::sleep_for(500ms);

    struct Case
    {
        const char* name;
        QPoint button;
    };
    for (const Case& c : {Case{"the exit confirmation", kExitButton}, Case{"the save dialog", kSaveButton},
                          Case{"the print dialog", kPrintButton}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Click(display, window->geometry.topLeft() + c.button));
        std::optional<RealDisplay::Window> dialog;
        ASSERT_TRUE(WaitUntil([&] { return (dialog = NewDialog(display, window->id)).has_value(); }, 10s))
            << "no dialog came up\n"
            << agent.process->stderrText();
        const Painted painted = JudgeOnceDrawn(display, dialog);
        ASSERT_TRUE(dialog.has_value());
        EXPECT_TRUE(painted.drawn()) << Describe(*dialog, painted);
        SaveShot(display, *dialog, "dialog-" + QString::number(dialog->id, 16));
        // Escape answers each of them with its cancel ("Não" for the confirmation).
        ASSERT_TRUE(display.xdotool({"key", "Escape"}));
        ASSERT_TRUE(WaitUntil([&] { return !NewDialog(display, window->id).has_value(); }, 10s))
            << "the dialog did not go";
    }
    EXPECT_TRUE(agent.process->running()) << agent.process->stderrText();
}

// As an office meets it: a ficha arrives (its notice rolls in), the operator looks at the window,
// and the service goes away.
TEST_P(WhileTheWindowIsShown, TheConnectivityCheckIsDrawnAndItsPanelToo)
{
    RealDisplay display(DisplayOptions());
    SimService::Options options;
    options.samples = 1;
    SimService sim(options);
    Agent agent(display, sim.host(), 4000, "[service]\ntimeout_ms=1000\n");
    ASSERT_TRUE(agent.showWindowOnceInTray(display)) << agent.process->stderrText();
    ASSERT_TRUE(WaitForShown(display, kMainWindow).has_value()) << agent.process->stderrText();
    ASSERT_TRUE(WaitUntil([&] { return sim.fichas("300").size() == 1; }, 30s)) << agent.process->stderrText();
    sim.stop();

    const auto check = WaitForShown(display, kCheckWindow, 30s);
    ASSERT_TRUE(check.has_value()) << agent.process->stderrText();
    ASSERT_TRUE(display.findWindow(kCaption, kMainWindow)->viewable) << "the main window went";
    Painted painted;
    WaitUntil([&] { return (painted = Judge(display.capture(check->geometry))).drawn(); }, 1500ms, 100ms);
    EXPECT_TRUE(painted.drawn()) << "the check while it tries: " << painted.describe();
    // The information panel after the third attempt, about nine seconds in.
    std::this_thread::sleep_for(11s);
    ASSERT_TRUE(agent.process->running()) << agent.process->stderrText();
    painted = Judge(display.capture(check->geometry));
    EXPECT_TRUE(painted.drawn()) << "the information panel: " << painted.describe();
    SaveShot(display, *check, "check-panel-over-window");
}

// The print system refuses the job (the office's queue is out of paper): the reason comes up in a
// box over the shown window once the print dialog has gone.
TEST_P(WhileTheWindowIsShown, ThePrintSystemsRefusalIsDrawn)
{
    if (const std::string missing = PrivateCups::MissingPiece(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed (scripts/setup-deps installs it)";
    PrivateCups cups;
    cups.addQueue("Escritorio");
    cups.setDefault("Escritorio");
    cups.rejectJobs("Escritorio", "Sem papel");
    RealDisplay display(DisplayOptions());
    SimService sim{SimService::Options{}};
    Agent agent(display, sim.host(), 600000, {}, cups.env());
    ASSERT_TRUE(agent.showWindowOnceInTray(display)) << agent.process->stderrText();
    const auto window = WaitForShown(display, kMainWindow);
    ASSERT_TRUE(window.has_value()) << agent.process->stderrText();
    std::this_thread::sleep_for(500ms);

    ASSERT_TRUE(Click(display, window->geometry.topLeft() + kPrintButton));
    std::optional<RealDisplay::Window> printDialog;
    ASSERT_TRUE(WaitUntil([&] { return (printDialog = NewDialog(display, window->id)).has_value(); }, 10s))
        << "no print dialog came up\n"
        << agent.process->stderrText();
    // Enter prints on the default queue.
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    std::optional<RealDisplay::Window> refusal;
    ASSERT_TRUE(WaitUntil(
        [&] {
            refusal = NewDialog(display, window->id);
            return refusal && refusal->id != printDialog->id;
        },
        30s))
        << "no refusal came up\n"
        << agent.process->stderrText() << cups.errorLog();
    const Painted painted = JudgeOnceDrawn(display, refusal);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_TRUE(painted.drawn()) << Describe(*refusal, painted);
    SaveShot(display, *refusal, "print-refusal");
    EXPECT_NE(agent.process->stderrText().find("recusou o trabalho para a impressora \"Escritorio\": Sem papel"),
              std::string::npos)
        << agent.process->stderrText();

    ASSERT_TRUE(display.xdotool({"key", "Return"}));
    EXPECT_TRUE(WaitUntil([&] { return !NewDialog(display, window->id).has_value(); }, 10s)) << "the box did not go";
    EXPECT_TRUE(agent.process->running()) << agent.process->stderrText();
}

INSTANTIATE_TEST_SUITE_P(RealDisplayDialogs, WhileTheWindowIsShown,
                         ::testing::ValuesIn(WithCompositingWindowManager(WindowManagers())), WindowManagerName);

// --- Nobody at the desk -----------------------------------------------------------------------

// The service is down at night and nobody answers the panel: the agent ends by itself a minute
// after giving up, with the status that has its service manager start it again.
TEST(RealDisplayConnectivityCheck, TheUnansweredPanelEndsTheAgentWithinAMinute)
{
    RealDisplay display;
    SilentHost silent;
    Agent agent(display, silent.host(), 6000, "[service]\ntimeout_ms=1000\n");
    ASSERT_TRUE(agent.showWindowOnceInTray(display)) << agent.process->stderrText();
    ASSERT_TRUE(WaitForShown(display, kMainWindow).has_value()) << agent.process->stderrText();
    ASSERT_TRUE(WaitForShown(display, kCheckWindow, 30s).has_value()) << agent.process->stderrText();
    const Clock::time_point opened = Clock::now();

    const int status = agent.process->wait(90s);
    const double after = std::chrono::duration<double>(Clock::now() - opened).count();
    std::fprintf(stderr, "the agent ended %.1f s after the check opened, status %d\n", after, status);
    ASSERT_NE(status, -1) << "still waiting for a click 90 s after the check opened";
    EXPECT_EQ(status, kExitServiceUnreachable) << agent.process->stderrText();
    // Three attempts (about nine seconds), then the panel's minute.
    EXPECT_GT(after, 60.0);
    EXPECT_LT(after, 75.0);
}

// --- A desktop without a notification area ----------------------------------------------------

class WithoutATray : public ::testing::TestWithParam<WindowManagerCommand>
{
};

TEST_P(WithoutATray, TheWindowStartsMinimisedAndMinimisesAgain)
{
    RealDisplay::Options options;
    options.tray = false;
    options.windowManagerCommand = GetParam();
    const auto missing = RealDisplay::MissingPrograms(options);
    ASSERT_TRUE(missing.empty()) << missing.front() << " is missing (scripts/setup-deps installs it)";
    RealDisplay display(options);
    SimService sim{SimService::Options{}};
    Agent agent(display, sim.host(), 600000);

    std::optional<RealDisplay::Window> window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            window = display.findWindow(kCaption, kMainWindow);
            return window && (window->iconic || window->viewable);
        },
        30s))
        << agent.process->stderrText();
    std::this_thread::sleep_for(1s);
    // Minimised: WM_STATE iconic (a compositing window manager such as mutter may keep the window
    // mapped for its previews, and only stops drawing it).
    const auto minimised = [&] {
        window = display.findWindow(kCaption, kMainWindow);
        return window && window->iconic;
    };
    const auto describe = [&] {
        return std::string(window && window->viewable ? "mapped" : "unmapped") + ", the window offers " +
               (window ? display.motifFunctions(window->id) : std::string("(gone)"));
    };
    EXPECT_TRUE(minimised()) << "not minimised at start: " << describe();

    struct Case
    {
        const char* name;
        std::function<void(const RealDisplay::Window&)> act;
    };
    const Case cases[] = {
        {"Minimizar",
         [&](const RealDisplay::Window& w) { ASSERT_TRUE(Click(display, w.geometry.topLeft() + kMinimiseButton)); }},
        {"the close button", [&](const RealDisplay::Window& w) { display.requestClose(w.id); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent.showWindow();
        ASSERT_TRUE(WaitForShown(display, kMainWindow).has_value()) << "the window did not come back";
        // Where it stands once it has been centred.
        std::this_thread::sleep_for(500ms);
        const auto shown = WaitForShown(display, kMainWindow);
        ASSERT_TRUE(shown.has_value());
        c.act(*shown);
        EXPECT_TRUE(WaitUntil(minimised, 5s)) << "not minimised: " << describe();
    }
    EXPECT_TRUE(agent.process->running()) << agent.process->stderrText();
}

INSTANTIATE_TEST_SUITE_P(RealDisplayTrayless, WithoutATray,
                         ::testing::ValuesIn(WithGnomeWindowManager(WindowManagers())), WindowManagerName);

// --- Twice the scale ------------------------------------------------------------------------

TEST(RealDisplayMainWindow, FitsA1280x800ScreenAtTwiceTheScale)
{
    RealDisplay::Options options;
    options.width = 1280;
    options.height = 800;
    RealDisplay display(options);
    SimService sim{SimService::Options{}};
    Agent agent(display, sim.host(), 600000, {}, {"QT_SCALE_FACTOR=2"});
    ASSERT_TRUE(agent.showWindowOnceInTray(display)) << agent.process->stderrText();

    std::optional<RealDisplay::Window> window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            window = display.findWindow(kCaption);
            return window && window->viewable;
        },
        20s))
        << agent.process->stderrText();
    std::this_thread::sleep_for(1s);
    window = display.findWindow(kCaption);
    ASSERT_TRUE(window.has_value());
    const QRect screen(QPoint(0, 0), display.size());
    const QRect client = window->geometry;
    std::fprintf(stderr, "the window at 2x: %dx%d at %d,%d\n", client.width(), client.height(), client.x(), client.y());
    EXPECT_TRUE(screen.contains(client)) << client.width() << "x" << client.height() << " at " << client.x() << ","
                                         << client.y();
    // Its title bar above it, on the screen too.
    EXPECT_GE(client.top(), 10);
    // The row of buttons (and everything else) drawn, down to the status bar.
    const QRect bottom(client.left(), client.bottom() - client.height() / 4, client.width(), client.height() / 4);
    const Painted painted = Judge(display.capture(bottom.intersected(screen)));
    EXPECT_LT(painted.blackShare, 0.2) << painted.describe();
    EXPECT_GT(painted.inkPixels, 20) << painted.describe();
}

// --- Saving the log over a file ---------------------------------------------------------------

// The operator types a file's name into the save dialog. A file that exists is replaced only once
// the operator says so, and keeps its own mode (the log holds owners' names and plates); a new file
// is not readable by others.
TEST(RealDisplaySave, AsksBeforeReplacingAndNeverLoosensTheFile)
{
    RealDisplay display(RealDisplay::Options{});
    SimService sim{SimService::Options{}};
    Agent agent(display, sim.host(), 600000);
    ASSERT_TRUE(agent.showWindowOnceInTray(display)) << agent.process->stderrText();
    const auto window = WaitForShown(display, kMainWindow);
    ASSERT_TRUE(window.has_value()) << agent.process->stderrText();
    std::this_thread::sleep_for(500ms);

    const TempDir folder;
    const auto modeOf = [](const std::filesystem::path& file) {
        struct stat st = {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    struct Case
    {
        const char* name;
        mode_t existing; // 0: no such file
        bool replace;    // the answer to the question
    };
    for (const Case& c : {Case{"KEPT.TXT", 0600, true}, Case{"LEFT.TXT", 0640, false}, Case{"NOVO.TXT", 0, false}}) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = folder / c.name;
        if (c.existing != 0) {
            WriteFileBytes(file, "old\n");
            ::chmod(file.c_str(), c.existing);
        }
        // Away first: a pointer already on the button would not move, and a synced move waits for that.
        ASSERT_TRUE(display.xdotool({"mousemove", "0", "0"}));
        ASSERT_TRUE(Click(display, window->geometry.topLeft() + kSaveButton));
        std::optional<RealDisplay::Window> dialog;
        ASSERT_TRUE(WaitUntil([&] { return (dialog = NewDialog(display, window->id)).has_value(); }, 10s))
            << agent.process->stderrText();
        std::this_thread::sleep_for(500ms);
        // The name field has the focus: the whole path is typed into it.
        ASSERT_TRUE(display.xdotool({"type", "--delay", "15", file.string()}));
        ASSERT_TRUE(display.xdotool({"key", "Return"}));
        if (c.existing != 0) {
            std::optional<RealDisplay::Window> question;
            ASSERT_TRUE(WaitUntil(
                [&] {
                    for (const RealDisplay::Window& w : display.windows())
                        if (w.viewable && !w.iconic && w.id != window->id && w.id != dialog->id &&
                            w.geometry.width() > 100 && w.geometry.height() > 60 && w.geometry.size() != QSize(120, 24))
                            question = w;
                    return question.has_value();
                },
                10s))
                << "no question before replacing " << c.name;
            std::this_thread::sleep_for(300ms);
            // "&Sim" by its mnemonic; Escape is "Não", and the save dialog stays to be cancelled.
            ASSERT_TRUE(display.xdotool({"key", c.replace ? "alt+s" : "Escape"}));
            if (!c.replace) {
                ASSERT_TRUE(WaitUntil(
                    [&] { return !display.window(question->id) || !display.window(question->id)->viewable; }, 10s));
                ASSERT_TRUE(display.xdotool({"key", "Escape"}));
            }
        }
        ASSERT_TRUE(WaitUntil([&] { return !NewDialog(display, window->id).has_value(); }, 10s))
            << "the save dialog did not go";
        if (c.existing == 0) {
            ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(file); }, 5s));
            EXPECT_EQ(modeOf(file) & 0007, 0u) << std::oct << modeOf(file);
        } else {
            EXPECT_EQ(ReadFileBytes(file) != "old\n", c.replace);
            EXPECT_EQ(modeOf(file), c.existing) << std::oct << modeOf(file);
        }
    }
    EXPECT_TRUE(agent.process->running()) << agent.process->stderrText();
}

} // namespace
} // namespace vantrel::test
