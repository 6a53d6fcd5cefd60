#pragma once

// Where the agent's windows go, settled before the application object exists: the display the
// session names, or none at all (headless, the offscreen platform). Qt itself aborts the process
// when the display it picks cannot be opened; the agent finds that out first and says why.

#include <functional>
#include <string>

namespace vantrel
{

struct PlatformChoice
{
    enum class Kind
    {
        Display,  // the platform Qt picks for the session's display (or the one QT_QPA_PLATFORM names)
        Headless, // the offscreen platform
        Unusable, // a display is named but cannot be opened: `message` says which and why
    };
    Kind kind = Kind::Display;
    // The platform to name in QT_QPA_PLATFORM; empty: leave it as it is.
    std::string platform;
    // Headless chosen by itself (no display named): said once on standard error.
    bool automatic = false;
    std::string message;
};

// What the choice reads from the process: environment variables (empty counts as unset) and the
// probes of the X and Wayland displays. Probes return an empty text when the display opens, else why not.
struct PlatformProbe
{
    std::function<std::string(const char*)> env;
    std::function<std::string(const std::string& display)> openX;
    std::function<std::string(const std::string& display)> openWayland;
    std::function<bool()> waylandPluginInstalled;
};

// The real environment, libxcb's connect and the Wayland socket.
PlatformProbe SystemPlatformProbe();

// --headless forces the offscreen platform. Without it: QT_QPA_PLATFORM, when set, is obeyed (an
// xcb platform is still probed, Qt would abort on it); no DISPLAY and no WAYLAND_DISPLAY means
// headless; a DISPLAY that opens gives xcb; a WAYLAND_DISPLAY alone gives wayland when Qt's Wayland
// platform is installed and the socket answers.
PlatformChoice ChoosePlatform(bool headlessOption, const PlatformProbe& probe);

// ChoosePlatform on the system, applied: QT_QPA_PLATFORM set to the chosen platform, the automatic
// headless choice said on standard error. The kind chosen; Unusable, with the reason on standard
// error, when the display cannot be used.
PlatformChoice::Kind SelectPlatform(bool headlessOption);

} // namespace vantrel
