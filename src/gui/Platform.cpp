/*
 * Settles which Qt platform the process uses and tests the named display before Qt tries it.
 * ChoosePlatform only decides, taking its environment and display checks from a PlatformProbe, so
 * it can run on made-up ones. SelectPlatform feeds it the real probe, then writes the result to
 * QT_QPA_PLATFORM or prints why the display is unusable. It has to run before the QApplication is
 * constructed, because Qt reads that variable then.
 */
#include "gui/Platform.h"

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace vantrel
{

namespace
{

const char* const kHeadlessHint = "unset it, or start the agent with --headless to run without a display";

std::string XcbErrorText(int code)
{
    switch (code) {
    case XCB_CONN_ERROR:
        return "no X server answers there (or it refused the connection)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
        return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
        return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
        return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
        return "not a display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return "no such screen";
    default:
        return "connection failed (xcb error " + std::to_string(code) + ")";
    }
}

std::string OpenXDisplay(const std::string& display)
{
    int screen = 0;
    // xcb_connect never returns null: a failure is a connection object in an error state, which
    // still has to be released with xcb_disconnect.
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
    // Read before the disconnect, which frees the object.
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return error == 0 ? std::string() : XcbErrorText(error);
}

// The compositor's socket: WAYLAND_DISPLAY itself when absolute, else under XDG_RUNTIME_DIR.
std::string OpenWaylandDisplay(const std::string& display)
{
    std::string path = display;
    // front() needs a non-empty name; ChoosePlatform calls this probe only when WAYLAND_DISPLAY is
    // not empty.
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime)
            return "XDG_RUNTIME_DIR is not set, so its socket cannot be found";
        // For example "wayland-0" with runtime directory "/run/user/1000" gives
        // "/run/user/1000/wayland-0".
        path = std::string(runtime) + "/" + display;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal size is refused too, since the terminating zero copied below needs a byte of its own.
    if (path.size() >= sizeof address.sun_path)
        return "its socket path is too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket: ") + std::strerror(errno);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Saved at once because close may overwrite errno; the value is used only when connect failed.
    const int error = errno;
    ::close(fd);
    return connected ? std::string() : path + ": " + std::strerror(error);
}

// Looks for the plugin's file without loading it. A missing platforms directory lists nothing and
// so counts as not installed.
bool WaylandPluginInstalled()
{
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QLatin1String("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty();
}

PlatformChoice Unusable(std::string message)
{
    PlatformChoice choice;
    choice.kind = PlatformChoice::Kind::Unusable;
    choice.message = std::move(message);
    return choice;
}

} // namespace

PlatformProbe SystemPlatformProbe()
{
    PlatformProbe probe;
    // An unset variable becomes an empty string, since a std::string must not be built from null.
    probe.env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    probe.openX = OpenXDisplay;
    probe.openWayland = OpenWaylandDisplay;
    probe.waylandPluginInstalled = WaylandPluginInstalled;
    return probe;
}

PlatformChoice ChoosePlatform(bool headlessOption, const PlatformProbe& probe)
{
    PlatformChoice choice;
    // Decided before the environment is read, so the option wins even over QT_QPA_PLATFORM=xcb,
    // which SelectPlatform then overwrites.
    if (headlessOption) {
        choice.kind = PlatformChoice::Kind::Headless;
        choice.platform = "offscreen";
        return choice;
    }
    const std::string x = probe.env("DISPLAY");
    const std::string wayland = probe.env("WAYLAND_DISPLAY");
    const std::string named = probe.env("QT_QPA_PLATFORM");
    if (!named.empty()) {
        // "xcb", "xcb:option=value" or a list "xcb;offscreen": only a lone xcb has nothing to fall back on.
        if (named.rfind("xcb", 0) == 0 && named.find(';') == std::string::npos) {
            if (x.empty())
                return Unusable("QT_QPA_PLATFORM is " + named + " but DISPLAY is not set; " + kHeadlessHint);
            if (const std::string why = probe.openX(x); !why.empty())
                return Unusable("cannot open the display DISPLAY=" + x + ": " + why + "; " + kHeadlessHint);
        }
        // Only the kind changes: platform stays empty for a named platform, so SelectPlatform
        // leaves the user's value alone.
        if (named == "offscreen")
            choice.kind = PlatformChoice::Kind::Headless;
        return choice;
    }
    if (x.empty() && wayland.empty()) {
        choice.kind = PlatformChoice::Kind::Headless;
        choice.automatic = true;
        choice.platform = "offscreen";
        return choice;
    }
    if (!x.empty()) {
        // DISPLAY takes precedence when both are set, and a failure here is final: Wayland is not
        // tried in its place.
        if (const std::string why = probe.openX(x); !why.empty())
            return Unusable("cannot open the display DISPLAY=" + x + ": " + why + "; " + kHeadlessHint);
        choice.platform = "xcb";
        return choice;
    }
    // Asked before the socket is probed, because a compositor that answers is of no use without
    // the plugin.
    if (!probe.waylandPluginInstalled())
        return Unusable("WAYLAND_DISPLAY=" + wayland +
                        " is set but Qt's Wayland platform is not installed (package qt6-wayland) and DISPLAY is "
                        "not set; " +
                        kHeadlessHint);
    if (const std::string why = probe.openWayland(wayland); !why.empty())
        return Unusable("cannot open the display WAYLAND_DISPLAY=" + wayland + ": " + why + "; " + kHeadlessHint);
    choice.platform = "wayland";
    return choice;
}

PlatformChoice::Kind SelectPlatform(bool headlessOption)
{
    const PlatformChoice choice = ChoosePlatform(headlessOption, SystemPlatformProbe());
    // Returns before the environment is touched; the caller learns of the failure from the kind.
    if (choice.kind == PlatformChoice::Kind::Unusable) {
        std::cerr << "vantrel: " << choice.message << "\n";
        return choice.kind;
    }
    // Empty means keep the present value; otherwise the last argument, 1, replaces whatever was
    // set.
    if (!choice.platform.empty())
        ::setenv("QT_QPA_PLATFORM", choice.platform.c_str(), 1);
    if (choice.automatic)
        std::cerr << "vantrel: no display (DISPLAY and WAYLAND_DISPLAY are not set); running headless\n";
    return choice.kind;
}

} // namespace vantrel
