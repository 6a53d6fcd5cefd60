/*
 * Starts Xvfb and, if the options ask for them, a window manager and a tray as forked children,
 * then looks at the screen through one xcb connection kept for the object's life. The constructor
 * waits for each to be ready before it starts the next, since the later ones are clients of the
 * first. The queries ask the server anew on each call and keep nothing, so an answer holds only
 * for the moment it was given. Input goes through xdotool, run as one more child on the same
 * display. Teardown runs backwards: tray, window manager, connection, server.
 */
#include "support/RealDisplay.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace vantrel::test
{

namespace
{

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 15s;
constexpr auto kStopTimeout = 3s;
constexpr int kWindowManagerAttempts = 3;
// Both the trayer command line and trayRect() use this width, so the computed rectangle fits the
// real tray.
constexpr int kTrayWidth = 120;

// xcb hands out replies made with malloc, so they must go back through free, not delete. A null
// reply needs no care, as unique_ptr does not call its deleter then.
template <typename T> struct FreeDeleter
{
    void operator()(T* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Walks PATH piece by piece: "/a::/b" is tried as "/a" and "/b", the empty piece is skipped.
// Without PATH the two usual folders are searched.
bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The <= lets a PATH that ends in ':' have its last, empty piece; the search from there finds
    // no further colon and the loop ends.
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// Exit status once the child has ended within the time, else nullopt.
std::optional<int> WaitChild(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The body runs before the time is checked, so a timeout of 0ms still looks once. The
    // constructor counts on that when it asks whether the window manager has ended.
    do {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A death by signal is given as a shell does it: SIGKILL, signal 9, becomes 137 and cannot
        // be mistaken for success. This call also reaps the child, so its pid is no longer ours
        // afterwards.
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The child cannot be waited for, for example because it was reaped before. It counts as
        // ended, so that callers do not sit out the timeout.
        if (done < 0)
            return -1;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

} // namespace

// Asks only for what the options will start, so a test without a tray runs on a machine without
// trayer. With windowManager set, windowManagerCommand must not be empty, as its first word is
// read here.
std::vector<std::string> RealDisplay::MissingPrograms(const Options& options)
{
    std::vector<std::string> needed = {"Xvfb", "xdotool"};
    if (options.windowManager)
        needed.push_back(options.windowManagerCommand.front());
    if (options.tray)
        needed.push_back("trayer");
    std::vector<std::string> missing;
    for (const auto& program : needed)
        if (!OnPath(program))
            missing.push_back(program);
    return missing;
}

RealDisplay::ScratchFolder::ScratchFolder()
{
    // mkdtemp writes the final name into its argument, so the pattern has to be a string of our
    // own that may be changed.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-display-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("real display: cannot make a temporary folder: " + std::string(std::strerror(errno)));
    path = pattern;
    // Spawn() points the XDG variables of every child at these three, which also keeps the user's
    // own settings there from shaping a test.
    for (const char* sub : {"config", "cache", "data"})
        std::filesystem::create_directory(std::filesystem::path(path) / sub);
}

RealDisplay::ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Forks and returns the pid without waiting to see whether the program came up. A program that
// cannot be executed shows only later, as a child with exit status 127. The caller owns the pid
// and has to reap it, through Stop() or WaitChild().
pid_t RealDisplay::Spawn(const std::vector<std::string>& command, int keepFd) const
{
    std::vector<char*> argv;
    // execvp wants pointers to non-const characters but does not change them. They point into
    // command, which outlives the call, and the list must end with a null pointer.
    for (const auto& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string config = scratch_.path + "/config";
    const std::string cache = scratch_.path + "/cache";
    const std::string data = scratch_.path + "/data";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A test that dies must not leave an X server behind. A group of its own, so that what the
        // program starts in turn (xfwm4's session bus and the services it activates) ends with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        // Any value of the variable counts, even "0": only its presence is checked. Standard
        // output is silenced in either case.
        if (!std::getenv("VANTREL_DISPLAY_VERBOSE"))
            ::dup2(null, STDERR_FILENO);
        // Only the descriptors the program is meant to have.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keepFd)
                ::close(fd);
        // name_ is still empty while Xvfb itself is started; every later child gets the new
        // display.
        if (!name_.empty())
            ::setenv("DISPLAY", name_.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Window managers and their settings daemons write their settings, logs and session files
        // there (openbox's log, xfconfd's channels).
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1); // no accessibility bus for GTK window managers
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    return pid;
}

RealDisplay::RealDisplay(Options options) : options_(options)
{
    // Checked before anything is started, so that the error names all absent programs together and
    // nobody waits for a timeout to learn of the first.
    const auto missing = MissingPrograms(options_);
    if (!missing.empty()) {
        std::string names;
        for (const auto& m : missing)
            names += " " + m;
        throw std::runtime_error("real display: missing programs (scripts/setup-deps installs them):" + names);
    }

    // Xvfb picks a free display number and writes it to the descriptor it is given.
    int pipeFds[2];
    // The write end has to survive the exec, so the pipe is made without close-on-exec. Spawn()
    // spares just that one descriptor in the child and closes the read end there.
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const std::string screen = std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
    // -br: a black desktop, so that whatever a window fails to draw stands out.
    xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-br",
                   "-noreset"},
                  pipeFds[1]);
    ::close(pipeFds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // The digits may come in pieces, so only the line break ends the number. Polling in steps of
    // 100 ms keeps the deadline in view. As the write end was closed above, a dead Xvfb makes read
    // return 0 and ends the wait early.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buffer[32];
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) {
        Stop(xvfb_);
        throw std::runtime_error("real display: Xvfb did not start");
    }
    // Takes the digits up to the line break: "99\n" becomes ":99".
    name_ = ":" + number.substr(0, number.find('\n'));

    int screenNumber = 0;
    connection_ = xcb_connect(name_.c_str(), &screenNumber);
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // failed connection still has to be released with xcb_disconnect.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        Stop(xvfb_);
        throw std::runtime_error("real display: cannot connect to " + name_);
    }
    // Screens can only be reached by stepping through the list. For a name such as ":99" the
    // screen number is 0 and the loop makes no step.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    root_ = it.data->root;

    if (options_.windowManager) {
        // openbox announces itself on the root window once it manages the screen. Seen on a busy
        // machine: openbox ended at once; it is started again then.
        const unsigned check = Atom("_NET_SUPPORTING_WM_CHECK");
        bool up = false;
        for (int attempt = 0; attempt < kWindowManagerAttempts && !up; ++attempt) {
            windowManager_ = Spawn(options_.windowManagerCommand);
            bool ended = false;
            // The condition turns true in two cases: the window manager has announced itself, or
            // it has ended. The second saves waiting out the full time for a dead process; the
            // flag tells the cases apart afterwards.
            up = WaitUntil(
                [&] {
                    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                        connection_, xcb_get_property(connection_, 0, root_, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
                    if (reply && xcb_get_property_value_length(reply.get()) > 0)
                        return true;
                    ended = WaitChild(windowManager_, 0ms).has_value();
                    return ended;
                },
                kStartTimeout);
            // WaitChild() has already reaped it, so the system may give the number to another
            // process. With -1, Stop() will not signal a stranger.
            if (ended) {
                windowManager_ = -1;
                up = false;
            }
        }
        // The destructor does not run for a constructor that throws, so all that was started has
        // to be taken down here, in the destructor's order.
        if (!up) {
            Stop(windowManager_);
            if (connection_)
                xcb_disconnect(connection_);
            connection_ = nullptr;
            Stop(xvfb_);
            throw std::runtime_error("real display: " + options_.windowManagerCommand.front() + " did not start on " +
                                     name_ + " (VANTREL_DISPLAY_VERBOSE=1 shows its words)");
        }
    }
    if (options_.tray) {
        std::vector<std::string> trayer{"trayer",
                                        "--edge",
                                        options_.trayAsBottomPanel ? "bottom" : "top",
                                        "--align",
                                        "right",
                                        "--widthtype",
                                        "pixel",
                                        "--width",
                                        std::to_string(kTrayWidth),
                                        "--height",
                                        std::to_string(options_.trayHeight)};
        // As a dock with a strut the tray reserves its strip of the screen, and a window manager
        // that follows EWMH then leaves it out of the area that workArea() reports.
        if (options_.trayAsBottomPanel)
            trayer.insert(trayer.end(), {"--SetDockType", "true", "--SetPartialStrut", "true"});
        tray_ = Spawn(trayer);
        // Owning the tray selection is what applications look for before they dock an icon, so a
        // running trayer process alone would not be enough.
        if (!WaitUntil([&] { return trayReady(); }, kStartTimeout)) {
            Stop(tray_);
            Stop(windowManager_);
            xcb_disconnect(connection_);
            connection_ = nullptr;
            Stop(xvfb_);
            throw std::runtime_error("real display: trayer did not start");
        }
    }
}

RealDisplay::~RealDisplay()
{
    Stop(tray_);
    Stop(windowManager_);
    if (connection_)
        xcb_disconnect(connection_);
    Stop(xvfb_);
}

// Asks with SIGTERM, waits up to three seconds, then forces the end and reaps the child so that no
// zombie stays. The pid is set to -1, which makes a second call harmless. The check at the top
// matters for more than that: kill() takes 0 and -1 as whole sets of processes, the caller's own
// group among them.
void RealDisplay::Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!WaitChild(pid, kStopTimeout)) {
        ::kill(pid, SIGKILL);
        WaitChild(pid, kStopTimeout);
    }
    ::kill(-pid, SIGKILL); // whatever it left in its group
    pid = -1;
}

std::vector<std::string> RealDisplay::environment() const
{
    // QT_QPA_PLATFORM makes a Qt program use X11 even where the calling session sets another
    // platform, such as offscreen.
    return {"DISPLAY=" + name_, "QT_QPA_PLATFORM=xcb", "DBUS_SESSION_BUS_ADDRESS="};
}

// Costs a round trip to the server. The 0 for only_if_exists makes the server create a name it
// does not know yet, so an atom fetched before the window manager starts is the same one that the
// window manager gets later. Returns 0, which is no atom, when there is no reply.
unsigned RealDisplay::Atom(const char* name) const
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : 0;
}

// S0 stands for screen 0, the one screen that Xvfb is started with.
bool RealDisplay::trayReady() const
{
    const unsigned selection = Atom("_NET_SYSTEM_TRAY_S0");
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr));
    return reply && reply->owner != XCB_NONE;
}

// Worked out from the options, not asked from the server, so it has to match the arguments given
// to trayer. With a screen of 1024x768 and a tray height of 24, a bottom panel lies at x 904, y
// 744 and is 120 wide.
QRect RealDisplay::trayRect() const
{
    const int top = options_.trayAsBottomPanel ? options_.height - options_.trayHeight : 0;
    return {options_.width - kTrayWidth, top, kTrayWidth, options_.trayHeight};
}

// The property holds x, y, width and height for each desktop in turn; only the first desktop's
// four values are read. Fewer than 16 bytes means the window manager has not set it, and the
// result is a null rectangle.
QRect RealDisplay::workArea() const
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, Atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) < 16)
        return {};
    const auto* area = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QRect(static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]),
                 static_cast<int>(area[3]));
}

// Sends the request to the root window, where the window manager picks it up through the
// substructure masks and then deals with the client. Returning says nothing about the window being
// gone: a caller has to wait for that.
void RealDisplay::requestClose(unsigned window) const
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("_NET_CLOSE_WINDOW");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 2; // a pager or a taskbar asks: honoured by every window manager
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // xcb collects requests in a buffer, and no reply is awaited here that would push this one
    // out.
    xcb_flush(connection_);
}

// Reads the flags and the functions field of the Motif hints. An empty result means that the
// property is absent, that it does not speak of functions, or that none of the known bits is set.
// A value of 36, 4 plus 32, gives "move close".
std::string RealDisplay::motifFunctions(unsigned window) const
{
    const unsigned hintsAtom = Atom("_MOTIF_WM_HINTS");
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, hintsAtom, hintsAtom, 0, 5), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) < 8)
        return {};
    const auto* hints = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    constexpr uint32_t kFunctionsGiven = 1;
    if (!(hints[0] & kFunctionsGiven))
        return {};
    // The bits are named as they stand. Under Motif's rules "all" turns the others into
    // exceptions, so "all close" means everything but closing.
    static const std::pair<uint32_t, const char*> kNames[] = {{1, "all"},      {2, "resize"},    {4, "move"},
                                                              {8, "minimize"}, {16, "maximize"}, {32, "close"}};
    std::string names;
    for (const auto& [bit, name] : kNames)
        if (hints[1] & bit)
            names += (names.empty() ? "" : " ") + std::string(name);
    return names;
}

QImage RealDisplay::capture(const QRect& rect) const
{
    // The server refuses an area that reaches beyond the root window, so the rectangle is clipped
    // first. The image can therefore be smaller than what was asked for, and it then starts at the
    // clipped corner.
    const QRect r = rect.intersected(QRect(QPoint(0, 0), size()));
    if (r.isEmpty())
        return {};
    Reply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(r.x()),
                                          static_cast<int16_t>(r.y()), static_cast<uint16_t>(r.width()),
                                          static_cast<uint16_t>(r.height()), ~0u),
                            nullptr));
    if (!reply)
        return {};
    // Depth 24 in 32-bit pixels, little-endian: the layout of QImage::Format_RGB32.
    const uint8_t* data = xcb_get_image_data(reply.get());
    const int bytes = xcb_get_image_data_length(reply.get());
    // The image below reads four bytes for each pixel, 400 for an area of 10x10; a shorter reply
    // would make it read past the end.
    if (bytes < r.width() * r.height() * 4)
        return {};
    QImage image(data, r.width(), r.height(), r.width() * 4, QImage::Format_RGB32);
    // The QImage above only borrows the reply's memory, which is freed on return, so the caller
    // must get a deep copy.
    return image.copy();
}

std::vector<RealDisplay::Window> RealDisplay::windows() const
{
    // Fetched once before the walk, as each atom costs a round trip and the tree can hold many
    // windows.
    const unsigned netWmName = Atom("_NET_WM_NAME");
    const unsigned utf8 = Atom("UTF8_STRING");
    const unsigned wmState = Atom("WM_STATE");
    const unsigned netWmState = Atom("_NET_WM_STATE");
    const unsigned skipTaskbar = Atom("_NET_WM_STATE_SKIP_TASKBAR");
    const unsigned skipPager = Atom("_NET_WM_STATE_SKIP_PAGER");
    std::vector<Window> found;

    // Depth first through the tree; a window counts once it has a title (the client, not the
    // window manager's frame around it).
    struct Walk
    {
        // A struct and not a lambda because the walk has to call itself.
        const RealDisplay* self;
        unsigned netWmName, utf8, wmState, netWmState, skipTaskbar, skipPager;
        std::vector<Window>* found;
        void operator()(xcb_window_t window, bool parentsViewable) const
        {
            xcb_connection_t* c = self->connection_;
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
            // Windows can vanish between two requests. A missing reply therefore only drops that
            // window or branch, and the walk goes on with the rest.
            if (!tree)
                return;
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            const int count = xcb_query_tree_children_length(tree.get());
            for (int i = 0; i < count; ++i) {
                const xcb_window_t child = children[i];
                Reply<xcb_get_window_attributes_reply_t> attributes(
                    xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, child), nullptr));
                if (!attributes)
                    continue;
                const bool viewable = parentsViewable && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                // Lengths in property requests count units of four bytes: 256 allows titles of up
                // to 1024 bytes, and longer ones are cut.
                Reply<xcb_get_property_reply_t> title(
                    xcb_get_property_reply(c, xcb_get_property(c, 0, child, netWmName, utf8, 0, 256), nullptr));
                if (title && xcb_get_property_value_length(title.get()) > 0) {
                    Window w;
                    w.id = child;
                    w.title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(title.get())),
                                                xcb_get_property_value_length(title.get()));
                    w.viewable = viewable;
                    Reply<xcb_get_geometry_reply_t> geometry(
                        xcb_get_geometry_reply(c, xcb_get_geometry(c, child), nullptr));
                    // xcb_get_geometry gives a position relative to the parent, which is the frame
                    // when the window manager has put one around the window. Translating the
                    // window's own corner (0, 0) gives its place on the screen.
                    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
                        c, xcb_translate_coordinates(c, child, self->root_, 0, 0), nullptr));
                    if (geometry && origin)
                        w.geometry = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
                    Reply<xcb_get_property_reply_t> state(
                        xcb_get_property_reply(c, xcb_get_property(c, 0, child, wmState, wmState, 0, 2), nullptr));
                    if (state && xcb_get_property_value_length(state.get()) >= 4) {
                        constexpr uint32_t kIconicState = 3;
                        w.iconic = *static_cast<const uint32_t*>(xcb_get_property_value(state.get())) == kIconicState;
                    }
                    w.overrideRedirect = attributes->override_redirect != 0;
                    Reply<xcb_get_property_reply_t> hints(xcb_get_property_reply(
                        c, xcb_get_property(c, 0, child, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr));
                    // Two fields of four bytes are needed: the flags and the input field right
                    // after them. The second means something only if its flag is set; otherwise
                    // acceptsInput keeps its default.
                    if (hints && xcb_get_property_value_length(hints.get()) >= 8) {
                        const auto* fields = static_cast<const uint32_t*>(xcb_get_property_value(hints.get()));
                        constexpr uint32_t kInputHint = 1; // flags bit: the input field is given
                        if (fields[0] & kInputHint)
                            w.acceptsInput = fields[1] != 0;
                    }
                    Reply<xcb_get_property_reply_t> netState(xcb_get_property_reply(
                        c, xcb_get_property(c, 0, child, netWmState, XCB_ATOM_ATOM, 0, 32), nullptr));
                    if (netState) {
                        const auto* atoms = static_cast<const uint32_t*>(xcb_get_property_value(netState.get()));
                        // The length comes in bytes and an atom takes four, so 8 bytes are two
                        // states. A window without the property has length 0 and the loop does
                        // nothing.
                        const int n = xcb_get_property_value_length(netState.get()) / 4;
                        for (int k = 0; k < n; ++k) {
                            w.skipTaskbar = w.skipTaskbar || atoms[k] == skipTaskbar;
                            w.skipPager = w.skipPager || atoms[k] == skipPager;
                        }
                    }
                    // Added before its children are visited, so an outer window comes before any
                    // titled window inside it. findWindow() then meets the outer one first.
                    found->push_back(w);
                }
                (*this)(child, viewable);
            }
        }
    };
    Walk{this, netWmName, utf8, wmState, netWmState, skipTaskbar, skipPager, &found}(root_, true);
    return found;
}

// Lists the visible direct children of the root window, frames included, where windows() lists
// titled windows at any depth. The server gives children in stacking order from the bottom up, so
// the last entry is the topmost window.
std::vector<RealDisplay::Window> RealDisplay::topLevels() const
{
    const std::vector<Window> clients = windows();
    std::vector<Window> found;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree)
        return found;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr));
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        Window w;
        w.id = children[i];
        w.viewable = true;
        w.overrideRedirect = attributes->override_redirect != 0;
        // The parent is the root window here, so the position is already one on the screen and
        // needs no translation.
        w.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        // The client inside it (itself, when not framed) names it.
        for (const Window& client : clients)
            if (client.viewable && w.geometry.contains(client.geometry))
                w.title = client.title;
        found.push_back(w);
    }
    return found;
}

// The first window in walk order with exactly this title wins. An empty size matches any;
// otherwise it is compared with the window's own size, without a frame around it.
std::optional<RealDisplay::Window> RealDisplay::findWindow(const QString& title, QSize size) const
{
    for (const auto& w : windows())
        if (w.title == title && (size.isEmpty() || w.geometry.size() == size))
            return w;
    return std::nullopt;
}

// Searches the list of windows(), so a window without a title is not found even if it exists.
std::optional<RealDisplay::Window> RealDisplay::window(unsigned id) const
{
    for (const auto& w : windows())
        if (w.id == id)
            return w;
    return std::nullopt;
}

// This is the window manager's word, read from the root window; inputFocus() asks the server
// itself. The two can differ for a moment while the focus moves. Returns 0 when no window is
// active or the property is missing.
unsigned RealDisplay::activeWindow() const
{
    const unsigned active = Atom("_NET_ACTIVE_WINDOW");
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, active, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

// The result need not be a window: 0 and 1 are special values, which hasInputFocus() sorts out.
unsigned RealDisplay::inputFocus() const
{
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return reply ? reply->focus : 0;
}

bool RealDisplay::hasInputFocus(unsigned window) const
{
    // None (0) and PointerRoot (1) are no window of a client.
    constexpr xcb_window_t kPointerRoot = 1;
    // Up from the focus window to the root: a client may give the focus to a window of its own
    // inside its top-level one.
    for (xcb_window_t w = inputFocus(); w > kPointerRoot && w != root_;) {
        if (w == window)
            return true;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, w), nullptr));
        if (!tree)
            return false;
        // Climbs one level. If the focus is on an entry field inside a dialog, the field is
        // compared first and then each window around it, until the dialog matches or the root
        // window ends the search.
        w = tree->parent;
    }
    return false;
}

// Blocks until the command has ended or its time is up. The result is the exit status, 128 plus
// the signal number after a death by signal, 127 when the program could not be executed, or -1
// after a timeout.
int RealDisplay::run(const std::vector<std::string>& command, std::chrono::milliseconds timeout) const
{
    pid_t pid = Spawn(command);
    if (const auto status = WaitChild(pid, timeout))
        return *status;
    ::kill(pid, SIGKILL);
    // Reaps the killed child, so that it does not stay behind as a zombie.
    WaitChild(pid, kStopTimeout);
    return -1;
}

// True only for exit status 0 within ten seconds. It means that xdotool has done its part, not
// that the application has handled the input yet, so tests have to wait for the effect.
bool RealDisplay::xdotool(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command, 10s) == 0;
}

} // namespace vantrel::test
