#pragma once

// RealDisplay: the X server of every test that needs one, above all those that judge what the
// operator sees. It starts Xvfb (which picks a free display number itself, so parallel tests never
// collide), optionally the openbox window manager and the trayer notification area on it, and
// reads the screen back with XGetImage. Programs under test (the agent binary, xdotool) are pointed
// at it through environment() or name(). Everything it started is ended, by process id, when it
// goes; the constructor throws std::runtime_error when something does not come up. What it starts
// keeps its settings and caches in a folder of its own (the XDG folders), never in the user's home.

#include <QImage>
#include <QRect>
#include <QString>
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct xcb_connection_t;

namespace vantrel::test
{

class RealDisplay
{
public:
    struct Options
    {
        int width = 1024;
        int height = 768;
        bool windowManager = true; // false for a bare server
        // The window manager and its arguments (DISPLAY is set for it): openbox, or xfwm4 (Xfce's).
        std::vector<std::string> windowManagerCommand = {"openbox", "--sm-disable"};
        bool tray = true; // trayer, at the right of the top edge; false for none
        // trayer at the right of the bottom edge instead, as a panel: a dock window that reserves
        // its strip of the screen (the window manager's work area, _NET_WORKAREA, leaves it out).
        bool trayAsBottomPanel = false;
        int trayHeight = 24;
    };

    // A top-level window as the X server knows it; geometry in root coordinates.
    struct Window
    {
        unsigned id = 0;
        QString title;
        QRect geometry;
        bool viewable = false; // mapped, and every ancestor mapped
        bool iconic = false;   // WM_STATE IconicState: minimised by the window manager
        // What decides whether a window manager may give it the keyboard or list it in a taskbar.
        bool overrideRedirect = false; // no window manager handles it at all
        bool acceptsInput = true;      // WM_HINTS: its input field, true when the hint is not given
        bool skipTaskbar = false;      // _NET_WM_STATE_SKIP_TASKBAR
        bool skipPager = false;        // _NET_WM_STATE_SKIP_PAGER
    };

    explicit RealDisplay(Options options);
    RealDisplay() : RealDisplay(Options{}) {}
    ~RealDisplay();
    RealDisplay(const RealDisplay&) = delete;
    RealDisplay& operator=(const RealDisplay&) = delete;

    // The programs the harness needs that are not on PATH (empty when all are).
    static std::vector<std::string> MissingPrograms(const Options& options);

    // ":N"
    const std::string& name() const { return name_; }
    // For a program run on this display: DISPLAY, QT_QPA_PLATFORM=xcb, and no session bus (the
    // tray icon then goes to the XEmbed notification area).
    std::vector<std::string> environment() const;
    QSize size() const { return {options_.width, options_.height}; }

    // The pixels of a rectangle of the screen as they are now (RGB32).
    QImage capture(const QRect& rect) const;
    QImage captureScreen() const { return capture(QRect(QPoint(0, 0), size())); }

    // The client windows (those whose title is set), top-most last.
    std::vector<Window> windows() const;
    // The windows straight under the root that are on screen, titled or not (window managers'
    // frames, popup menus, windows no window manager handles), top-most last; a frame's title is
    // its client's.
    std::vector<Window> topLevels() const;
    // The first client window with this title whose size is `size` (any size when empty).
    std::optional<Window> findWindow(const QString& title, QSize size = {}) const;
    // The client window with this id, as the X server sees it now.
    std::optional<Window> window(unsigned id) const;
    // The window the window manager calls active (_NET_ACTIVE_WINDOW), 0 when none.
    unsigned activeWindow() const;
    // The window the X server sends key presses to now (0 when none, 1 when the pointer's window).
    unsigned inputFocus() const;
    // True when the keyboard focus is on this window or on a window inside it: its keys reach it.
    bool hasInputFocus(unsigned window) const;

    // Runs xdotool on this display; true when it exits 0.
    bool xdotool(const std::vector<std::string>& arguments) const;
    // Runs a program with this display's environment and waits; its exit code (-1 when it could
    // not run or did not end within the time-out).
    int run(const std::vector<std::string>& command, std::chrono::milliseconds timeout) const;

    // Waits until the notification area's manager selection is owned (a tray is there).
    bool trayReady() const;
    // Where the notification area stands on the screen, as started.
    QRect trayRect() const;

    // The window manager's work area (_NET_WORKAREA of the first desktop); empty when it sets none.
    QRect workArea() const;
    // Asks the window manager to close the window, as its close button does (_NET_CLOSE_WINDOW).
    void requestClose(unsigned window) const;
    // The functions the window offers the window manager (_MOTIF_WM_HINTS), as xprop names them;
    // empty when the hint gives none.
    std::string motifFunctions(unsigned window) const;

private:
    pid_t Spawn(const std::vector<std::string>& command, int keepFd = -1) const;
    void Stop(pid_t& pid);
    unsigned Atom(const char* name) const;

    // A temporary folder, removed with everything in it when the display goes.
    struct ScratchFolder
    {
        ScratchFolder();
        ~ScratchFolder();
        ScratchFolder(const ScratchFolder&) = delete;
        ScratchFolder& operator=(const ScratchFolder&) = delete;
        std::string path;
    };

    Options options_;
    ScratchFolder scratch_; // the programs' XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME
    std::string name_;
    pid_t xvfb_ = -1;
    pid_t windowManager_ = -1;
    pid_t tray_ = -1;
    xcb_connection_t* connection_ = nullptr;
    unsigned root_ = 0;
};

// Polls every `step` until the condition holds or the time runs out; the last answer.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

} // namespace vantrel::test

#include <thread>

namespace vantrel::test
{
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout, std::chrono::milliseconds step)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(step);
    }
    return condition();
}
} // namespace vantrel::test
