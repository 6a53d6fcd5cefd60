#pragma once

// The window managers the real-display tests run the agent under, as RealDisplay starts them:
// openbox, and Xfce's xfwm4 on a session bus of its own (its settings daemon comes over the bus);
// GNOME's mutter where a test asks for it.
// A test that judges what a window manager does with the agent's windows is parameterised by them.

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vantrel::test
{

using WindowManagerCommand = std::vector<std::string>;

inline std::vector<WindowManagerCommand> WindowManagers()
{
    return {{"openbox", "--sm-disable"},
            {"dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"}};
}

// The same, and xfwm4 with its compositor on, for a test of what a window looks like on screen.
inline std::vector<WindowManagerCommand> WithCompositingWindowManager(std::vector<WindowManagerCommand> managers)
{
    managers.push_back({"dbus-run-session", "--", "xfwm4", "--compositor=on", "--sm-client-disable"});
    return managers;
}

// The same, and GNOME's mutter (as an X11 window manager, compositing; no notification area of any
// kind): a test of what a desktop without a tray does with the window.
inline std::vector<WindowManagerCommand> WithGnomeWindowManager(std::vector<WindowManagerCommand> managers)
{
    managers.push_back({"dbus-run-session", "--", "mutter", "--x11", "--replace", "--sm-disable"});
    return managers;
}

// The window manager's own name (past dbus-run-session), as the test's name ends; "_composited"
// when its compositor is on.
inline std::string WindowManagerName(const ::testing::TestParamInfo<WindowManagerCommand>& info)
{
    const auto dashes = std::find(info.param.begin(), info.param.end(), "--");
    const std::string name =
        dashes != info.param.end() && dashes + 1 != info.param.end() ? *(dashes + 1) : info.param.front();
    const bool composited = std::find(info.param.begin(), info.param.end(), "--compositor=on") != info.param.end();
    return composited ? name + "_composited" : name;
}

} // namespace vantrel::test
