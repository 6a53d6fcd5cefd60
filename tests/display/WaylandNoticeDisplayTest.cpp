// The arrivals of the real agent in a Wayland session: a headless sway, a private session bus and,
// in one case, a notification server of the test's own on that bus (build/vantrel-test-notifier,
// which records every Notify call). Where only Wayland is there, the agent runs with
// WAYLAND_DISPLAY set and DISPLAY not; where sway runs XWayland, with both, as on most Wayland
// desktops, and the notice is read back from sway's output with grim. The agent runs against the
// simulated service with fichas waiting. sway will not run as root: run as root, the test makes a
// throwaway user for the whole session (sway, the bus, the notification server, the agent) and
// removes it at the end. Skipped only where sway (or, for XWayland, grim and Xwayland) is not
// installed (scripts/setup-deps installs them).

#include "display/NoticeLook.h"
#include "support/AgentProcess.h"
#include "support/ChildProcess.h"
#include "support/RealDisplay.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vantrel::test
{
namespace
{

constexpr int kFichas = 2;
constexpr int kPollIntervalMs = 300;
constexpr auto kStartTimeout = 20s;
constexpr auto kImportTimeout = 60s;
const char* const kSummary = "Chegou Processo";
constexpr int kExpireMs = 6000;
const char* const kMainWindowTitle = "Vantrel";
// What the agent says on standard error, once each.
const char* const kWhyNotifications = "so arrivals are shown as desktop notifications";
const char* const kNoServer = "no desktop notification server answers";

// The last part of a log, for the message of a failure.
std::string Tail(const fs::path& file)
{
    std::error_code ec;
    if (!fs::exists(file, ec))
        return "(no " + file.filename().string() + ")";
    const std::string text = ReadFileBytes(file);
    return file.filename().string() + ":\n" + (text.size() > 3000 ? text.substr(text.size() - 3000) : text);
}

// A node of sway's tree: a window it manages (pid set), or an output, a workspace, a container.
struct View
{
    long pid = 0;
    std::string name;
    std::string appId;
    long id = 0;
    bool focused = false;
};

void CollectNodes(const QJsonObject& node, std::vector<View>& nodes)
{
    nodes.push_back({static_cast<long>(node.value(QStringLiteral("pid")).toInteger()),
                     node.value(QStringLiteral("name")).toString().toStdString(),
                     node.value(QStringLiteral("app_id")).toString().toStdString(),
                     static_cast<long>(node.value(QStringLiteral("id")).toInteger()),
                     node.value(QStringLiteral("focused")).toBool()});
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
            CollectNodes(child.toObject(), nodes);
}

std::string Describe(const std::optional<View>& node)
{
    if (!node)
        return "nothing";
    return "\"" + node->name + "\" (id " + std::to_string(node->id) + ", pid " + std::to_string(node->pid) + ")";
}

// The Notify calls the notification server recorded, one JSON object a line.
std::vector<QJsonObject> Notifications(const fs::path& record)
{
    std::vector<QJsonObject> calls;
    std::error_code ec;
    if (!fs::exists(record, ec))
        return calls;
    std::istringstream lines(ReadFileBytes(record));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            calls.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return calls;
}

// What runs in the session besides sway and the bus.
struct Session
{
    bool xwayland = false;           // sway runs XWayland, on a display number of its own
    bool notificationServer = false; // the test's notification server owns the name on the bus
    int fichas = kFichas;
};

class SwaySession : public ::testing::Test
{
protected:
    void StartSession(const Session& session)
    {
        session_ = session;
        if (!HaveProgram("sway") || !HaveProgram("swaymsg"))
            GTEST_SKIP() << "sway is not installed (scripts/setup-deps installs it)";
        if (session.xwayland) {
            for (const char* program : {"grim", "Xwayland"})
                if (!HaveProgram(program))
                    GTEST_SKIP() << program << " is not installed (scripts/setup-deps installs it)";
            // The namespaces that keep XWayland's display to itself are root's to make.
            ASSERT_EQ(::geteuid(), 0u) << "XWayland's session needs root (for its own mount and network namespace)";
            ASSERT_TRUE(HaveProgram("unshare") && HaveProgram("ip"))
                << "unshare (util-linux) or ip (iproute2) is missing";
        }
        ASSERT_TRUE(HaveProgram("dbus-daemon")) << "dbus-daemon is missing (scripts/setup-deps installs it)";

        // sway refuses root: the session is a throwaway user's. Run by a user, it is that user's.
        if (::geteuid() == 0) {
            user_ = "vtwl" + std::to_string(::getpid() % 100000);
            ASSERT_EQ(System("useradd -M -N -s /usr/sbin/nologin " + user_), 0);
            userMade_ = true;
        } else {
            const passwd* self = ::getpwuid(::geteuid());
            ASSERT_NE(self, nullptr);
            user_ = self->pw_name;
        }
        const passwd* entry = ::getpwnam(user_.c_str());
        ASSERT_NE(entry, nullptr);
        runAs_ = RunAs{user_, entry->pw_uid, entry->pw_gid};

        // Under /tmp, where the user may pass; each folder of the session is the user's own.
        char pattern[] = "/tmp/vantrel-wayland-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        fs::permissions(base_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        runtime_ = base_ / "runtime";
        home_ = base_ / "home";
        root_ = base_ / "root";
        for (const fs::path& folder : {runtime_, home_, base_ / "fblock", base_ / "x11", root_ / "Config",
                                       root_ / "TEMP", root_ / "envio_ag_desp"})
            fs::create_directories(folder);
        database_ = std::make_unique<TestDatabase>(root_ / "DB_DESPACHANTE.GDB");
        SeedCompany(*database_);
        for (const char* folder : {"runtime", "home", "fblock", "x11", "root"})
            ASSERT_EQ(System("chown -R " + std::to_string(runAs_.uid) + ":" + std::to_string(runAs_.gid) + " " +
                             (base_ / folder).string()),
                      0);
        fs::permissions(runtime_, fs::perms::owner_all);

        StartSway();
        if (HasFatalFailure())
            return;
        if (session.xwayland)
            EnterSwaysNetwork();
        if (HasFatalFailure())
            return;
        // The service, where the agent reaches it on loopback.
        SimService::Options options;
        options.samples = session.fichas;
        sim_ = std::make_unique<SimService>(options);
        const fs::path ini = root_ / "Config" / "vantrel.ini";
        WriteFileBytes(ini, "[service]\nhost=" + sim_->host() +
                                "\n[poll]\ninterval_ms=" + std::to_string(kPollIntervalMs) + "\n");
        ASSERT_EQ(::chown(ini.c_str(), runAs_.uid, runAs_.gid), 0);
        StartBus();
        if (HasFatalFailure())
            return;
        if (session.notificationServer)
            StartNotificationServer();
    }

    void TearDown() override
    {
        // Everything of the user ends before the user goes.
        notifier_.reset();
        bus_.reset();
        sway_.reset();
        sim_.reset();
        database_.reset();
        if (hostNetwork_ >= 0) {
            EXPECT_EQ(::setns(hostNetwork_, CLONE_NEWNET), 0) << std::strerror(errno);
            ::close(hostNetwork_);
        }
        if (!base_.empty()) {
            std::error_code ignored;
            fs::remove_all(base_, ignored);
        }
        if (userMade_)
            System("userdel " + user_ + " 2>/dev/null");
        if (madeX11Folder_) {
            // Only while no X server has a socket in it.
            std::error_code ignored;
            fs::remove(kX11Folder, ignored);
        }
    }

    // A program run as the session's user: for a test run as root, through setpriv, which sets the
    // parent's death signal again once the change of user has cleared it.
    std::vector<std::string> AsUser(std::vector<std::string> command) const
    {
        if (!userMade_)
            return command;
        std::vector<std::string> prefixed{"setpriv",
                                          "--reuid=" + std::to_string(runAs_.uid),
                                          "--regid=" + std::to_string(runAs_.gid),
                                          "--init-groups",
                                          "--pdeathsig=TERM",
                                          "--"};
        prefixed.insert(prefixed.end(), command.begin(), command.end());
        return prefixed;
    }

    std::vector<std::string> SessionEnvironment() const
    {
        return {"XDG_RUNTIME_DIR=" + runtime_.string(), "HOME=" + home_.string(),
                "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=" + busAddress()};
    }
    // What the agent finds in the session, as on the operator's desktop: Qt chooses its platform
    // itself (QT_QPA_PLATFORM not set), from WAYLAND_DISPLAY and, with XWayland, DISPLAY.
    std::vector<std::string> AgentEnvironment() const
    {
        std::vector<std::string> env = SessionEnvironment();
        env.insert(env.end(), {"QT_QPA_PLATFORM", session_.xwayland ? "DISPLAY=" + xDisplay_ : "DISPLAY",
                               "WAYLAND_DISPLAY=" + waylandDisplay_, "FIREBIRD_LOCK=" + (base_ / "fblock").string()});
        return env;
    }
    // The mount namespace where XWayland's socket is found (empty without XWayland).
    fs::path xMountNamespace() const
    {
        return session_.xwayland ? fs::path("/proc") / std::to_string(sway_->pid()) / "ns" / "mnt" : fs::path();
    }
    std::string busAddress() const { return "unix:path=" + (runtime_ / "bus").string(); }
    fs::path swaySocket() const { return runtime_ / "sway.sock"; }
    fs::path record() const { return home_ / "notifications.jsonl"; }

    void StartSway()
    {
        std::vector<std::string> env = SessionEnvironment();
        env.insert(env.end(), {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                               "SWAYSOCK=" + swaySocket().string(), "WAYLAND_DISPLAY="});
        std::vector<std::string> command = AsUser({"sway", "-c", (base_ / "sway.conf").string()});
        if (session_.xwayland) {
            // XWayland takes the first display number free in its network namespace, as other X
            // servers of the machine do in theirs, lock file or not: sway runs in a mount and
            // network namespace of its own, where /tmp/.X11-unix is a folder of the session's and
            // loopback is up. Its X display is found only there: the agent joins both, the test
            // (and so the service it starts) the network one.
            WriteFileBytes(base_ / "sway.conf", "xwayland enable\n");
            std::error_code ec;
            if (!fs::exists(kX11Folder, ec)) {
                fs::create_directory(kX11Folder);
                fs::permissions(kX11Folder, fs::perms::all | fs::perms::sticky_bit);
                madeX11Folder_ = true;
            }
            command.insert(command.begin(),
                           {"unshare", "--mount", "--net", "--propagation", "private", "--", "sh", "-c",
                            "ip link set lo up && mount --bind \"$0\" " + std::string(kX11Folder) + " && exec \"$@\"",
                            (base_ / "x11").string()});
        } else {
            // No XWayland: it would take the first free X display, which other tests' servers may want.
            WriteFileBytes(base_ / "sway.conf", "xwayland disable\n");
        }
        sway_ = std::make_unique<ChildProcess>(command, env, base_ / "sway.log");
        ASSERT_TRUE(WaitUntil(
            [&] {
                return sway_->running() && fs::exists(swaySocket()) &&
                       RunCommand({"swaymsg", "-s", swaySocket().string(), "-t", "get_version"}).exitCode == 0;
            },
            kStartTimeout, 100ms))
            << Tail(base_ / "sway.log");
        for (const auto& entry : fs::directory_iterator(runtime_)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("wayland-", 0) == 0 && fs::is_socket(entry.status()))
                waylandDisplay_ = name;
        }
        ASSERT_FALSE(waylandDisplay_.empty()) << "sway made no Wayland socket in " << runtime_ << "\n"
                                              << Tail(base_ / "sway.log");
        if (session_.xwayland) {
            // XWayland starts with its first client; its socket is there from the start.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    for (const auto& entry : fs::directory_iterator(base_ / "x11"))
                        if (const std::string name = entry.path().filename().string();
                            name.size() > 1 && name[0] == 'X' && fs::is_socket(entry.status()))
                            xDisplay_ = ":" + name.substr(1);
                    return !xDisplay_.empty();
                },
                kStartTimeout, 50ms))
                << "sway made no X socket\n"
                << Tail(base_ / "sway.log");
        }
    }

    // The test's thread (and what it starts from now on) joins sway's network namespace until the
    // end of the test.
    void EnterSwaysNetwork()
    {
        hostNetwork_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(hostNetwork_, 0) << std::strerror(errno);
        const std::string path = "/proc/" + std::to_string(sway_->pid()) + "/ns/net";
        const int sways = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(sways, 0) << path << ": " << std::strerror(errno);
        const int entered = ::setns(sways, CLONE_NEWNET);
        const int error = errno;
        ::close(sways);
        ASSERT_EQ(entered, 0) << "setns: " << std::strerror(error);
    }

    void StartBus()
    {
        // No service folders: nothing is started on demand, so no notification daemon installed on
        // the machine answers in the test's server's stead.
        WriteFileBytes(base_ / "bus.conf",
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>" +
                           busAddress() +
                           "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n");
        bus_ = std::make_unique<ChildProcess>(
            AsUser({"dbus-daemon", "--config-file=" + (base_ / "bus.conf").string(), "--nofork", "--nosyslog"}),
            SessionEnvironment(), base_ / "bus.log");
        ASSERT_TRUE(WaitUntil([&] { return bus_->running() && fs::exists(runtime_ / "bus"); }, kStartTimeout, 50ms))
            << Tail(base_ / "bus.log");
    }

    void StartNotificationServer()
    {
        notifier_ = std::make_unique<ChildProcess>(AsUser({VANTREL_TEST_NOTIFIER, record().string()}),
                                                   SessionEnvironment(), base_ / "notifier.log");
        // The server makes its record once it owns the name.
        ASSERT_TRUE(WaitUntil([&] { return notifier_->running() && fs::exists(record()); }, kStartTimeout, 50ms))
            << Tail(base_ / "notifier.log");
    }

    // Every node of sway's tree now.
    std::vector<View> nodes() const
    {
        const CommandResult tree = RunCommand({"swaymsg", "-s", swaySocket().string(), "-r", "-t", "get_tree"});
        EXPECT_EQ(tree.exitCode, 0) << tree.output;
        std::vector<View> found;
        CollectNodes(QJsonDocument::fromJson(QByteArray::fromStdString(tree.output)).object(), found);
        return found;
    }
    // The windows sway manages now.
    std::vector<View> views() const
    {
        std::vector<View> found = nodes();
        found.erase(std::remove_if(found.begin(), found.end(), [](const View& v) { return v.pid <= 0; }), found.end());
        return found;
    }

    // The size of sway's (one) output, in layout pixels.
    QSize outputSize() const
    {
        const CommandResult outputs = RunCommand({"swaymsg", "-s", swaySocket().string(), "-r", "-t", "get_outputs"});
        EXPECT_EQ(outputs.exitCode, 0) << outputs.output;
        const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(outputs.output)).array();
        if (list.size() != 1)
            return {};
        const QJsonObject rect = list.first().toObject().value(QStringLiteral("rect")).toObject();
        return {rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt()};
    }

    // A rectangle of sway's output as it is now, read back with grim.
    QImage capture(const QRect& rect) const
    {
        const fs::path shot = home_ / "capture.ppm";
        std::vector<std::string> env = SessionEnvironment();
        env.push_back("WAYLAND_DISPLAY=" + waylandDisplay_);
        const std::string geometry = std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " +
                                     std::to_string(rect.width()) + "x" + std::to_string(rect.height());
        const CommandResult grim = RunCommand(AsUser({"grim", "-g", geometry, "-t", "ppm", shot.string()}), env);
        EXPECT_EQ(grim.exitCode, 0) << grim.output;
        QImage image(QString::fromStdString(shot.string()));
        return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
    }

    std::string logs() const
    {
        return Tail(base_ / "sway.log") + "\n" + Tail(base_ / "bus.log") + "\n" + Tail(base_ / "notifier.log");
    }

    static constexpr const char* kX11Folder = "/tmp/.X11-unix";

    Session session_;
    std::string user_;
    bool userMade_ = false;
    bool madeX11Folder_ = false;
    int hostNetwork_ = -1; // the test's own network namespace, while it is in sway's
    RunAs runAs_;
    fs::path base_;
    fs::path runtime_;
    fs::path home_;
    fs::path root_;
    std::string waylandDisplay_;
    std::string xDisplay_;
    std::unique_ptr<TestDatabase> database_;
    std::unique_ptr<SimService> sim_;
    std::unique_ptr<ChildProcess> sway_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> notifier_;
};

struct Case
{
    const char* name;
    bool notificationServer;
};
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class WaylandAlone : public SwaySession, public ::testing::WithParamInterface<Case>
{
protected:
    void SetUp() override { StartSession({.notificationServer = GetParam().notificationServer}); }
};

TEST_P(WaylandAlone, EachArrivalIsADesktopNotificationAndNoWindowOfTheAgent)
{
    // Qt chooses its platform as on the operator's desktop: Wayland, DISPLAY not set.
    AgentProcess agent(root_, AgentEnvironment(), {}, userMade_ ? &runAs_ : nullptr);

    // Every window of the agent that sway ever showed while the fichas arrived, and until two polls
    // after the last one: a notice window would be mapped by then, and each notification, sent
    // while the ficha's import waits for the server's answer, recorded.
    std::set<std::pair<std::string, std::string>> agentWindows;
    size_t mostAtOnce = 0;
    const auto lookAtWindows = [&] {
        size_t now = 0;
        for (const View& v : views())
            if (v.pid == agent.pid()) {
                agentWindows.insert({v.name, v.appId});
                ++now;
            }
        mostAtOnce = std::max(mostAtOnce, now);
    };
    size_t pollsAfterImport = 0;
    const bool settled = agent.waitFor(
        [&] {
            lookAtWindows();
            const auto codes = sim_->codes();
            const auto lastConfirmation = std::find(codes.rbegin(), codes.rend(), "300");
            if (sim_->fichas("300").size() < kFichas || lastConfirmation == codes.rend())
                return false;
            pollsAfterImport = static_cast<size_t>(std::count(codes.rbegin(), lastConfirmation, "200"));
            return pollsAfterImport >= 2;
        },
        kImportTimeout);
    lookAtWindows();
    ASSERT_TRUE(agent.running()) << agent.stderrText() << "\n" << logs();
    ASSERT_TRUE(settled) << "confirmed: " << sim_->fichas("300").size() << ", polls after: " << pollsAfterImport << "\n"
                         << agent.stderrText() << "\n"
                         << logs();
    const std::string err = agent.stderrText();

    // The fichas are imported and confirmed, each once, with a notice or without one.
    const std::vector<std::string> confirmed = sim_->fichas("300");
    EXPECT_EQ(std::set<std::string>(confirmed.begin(), confirmed.end()).size(), static_cast<size_t>(kFichas)) << err;
    EXPECT_EQ(confirmed.size(), static_cast<size_t>(kFichas)) << err;

    // Once on standard error why the arrivals are notifications; once that none is shown, when no
    // server answers.
    EXPECT_EQ(Occurrences(err, kWhyNotifications), 1) << err;
    EXPECT_EQ(Occurrences(err, kNoServer), GetParam().notificationServer ? 0 : 1) << err;

    // One notification a ficha, as the operator's desktop shows it: the summary, the application's
    // icon, six seconds, nothing to click.
    if (GetParam().notificationServer) {
        const std::vector<QJsonObject> calls = Notifications(record());
        EXPECT_EQ(calls.size(), static_cast<size_t>(kFichas)) << ReadFileBytes(record());
        for (const QJsonObject& call : calls) {
            const std::string text = QJsonDocument(call).toJson(QJsonDocument::Compact).toStdString();
            EXPECT_EQ(call.value(QStringLiteral("summary")).toString().toStdString(), kSummary) << text;
            EXPECT_EQ(call.value(QStringLiteral("expire_timeout")).toInt(-1), kExpireMs) << text;
            EXPECT_TRUE(call.value(QStringLiteral("actions")).toArray().isEmpty()) << text;
            EXPECT_TRUE(!call.value(QStringLiteral("app_icon")).toString().isEmpty() ||
                        call.value(QStringLiteral("image_data_bytes")).toInteger() > 0)
                << "no icon: " << text;
        }
    }

    // No window of the agent stands for a notice: trayless (no StatusNotifierWatcher on the bus)
    // the main window is there, minimised where the compositor minimises (sway does not); nothing
    // else.
    EXPECT_LE(mostAtOnce, 1u) << "windows of the agent at once";
    for (const auto& [name, appId] : agentWindows)
        EXPECT_EQ(name, kMainWindowTitle)
            << "a window of the agent besides its main window: \"" << name << "\" (app_id " << appId << ")";

    EXPECT_EQ(agent.terminate(30s), 0) << agent.stderrText();
}

INSTANTIATE_TEST_SUITE_P(Sway, WaylandAlone,
                         ::testing::Values(Case{"WithNotificationServer", true},
                                           Case{"WithoutNotificationServer", false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Under XWayland the agent shows its own notice window, as on X11: sway keeps no window manager's
// hand on it (override-redirect), so where it stands, what shows while it rolls in and whether it
// takes the keyboard are the agent's doing alone.
class XWaylandNotice : public SwaySession
{
protected:
    static constexpr int kFichas = 4;
    static constexpr std::chrono::milliseconds kSlowFetch{2500};

    void SetUp() override { StartSession({.xwayland = true, .fichas = kFichas}); }
};

TEST_F(XWaylandNotice, RollsInDrawnInTheOutputsCornerAndNeverTakesTheFocus)
{
    using Clock = std::chrono::steady_clock;
    const QSize output = outputSize();
    ASSERT_TRUE(output.isValid()) << "sway reports no single output";
    const QRect noticeRect = NoticeRect(output);

    // The desktop where the notice will stand, before anything is there: one plain colour, not
    // black, so that rows of the notice drawn black show as such.
    const QImage bare = capture(noticeRect);
    ASSERT_EQ(bare.size(), noticeRect.size()) << logs();
    const QRgb background = bare.pixel(0, 0);
    const auto isDesktop = PlainDesktop(background);
    for (int y = 0; y < bare.height(); ++y)
        for (int x = 0; x < bare.width(); ++x)
            ASSERT_TRUE(isDesktop(bare.pixel(x, y))) << "the bare desktop is not one colour at " << x << "," << y;
    ASSERT_FALSE(IsBlack(background)) << "sway's background is black: a notice drawn black would not show";

    // No fichas are offered until the agent's main window (trayless, there is no tray in the
    // session) is up and focused: the focus every notice must leave where it is.
    sim_->control("fault=count:0&code=200&count=100000");
    AgentProcess agent(root_, AgentEnvironment(), {}, &runAs_, xMountNamespace());
    const auto focusedNode = [&]() -> std::optional<View> {
        for (const View& node : nodes())
            if (node.focused)
                return node;
        return std::nullopt;
    };
    std::optional<View> focusBefore;
    ASSERT_TRUE(agent.waitFor(
        [&] {
            focusBefore = focusedNode();
            return focusBefore && focusBefore->pid == agent.pid();
        },
        kStartTimeout))
        << "the agent's main window never had the focus; focused: " << Describe(focusBefore) << "\n"
        << agent.stderrText() << "\n"
        << logs();
    EXPECT_EQ(focusBefore->name, kMainWindowTitle);
    sim_->control("clear=1");

    struct Sample
    {
        Clock::time_point at;
        QImage image;
        NoticeView view;
    };
    std::vector<Sample> samples;
    std::vector<std::string> focusChanges; // every focus seen other than the one before
    std::set<std::pair<std::string, std::string>> agentWindows;
    bool slowed = false;
    std::optional<Clock::time_point> cycleEnd;
    const auto deadline = Clock::now() + kImportTimeout;
    for (int iteration = 0; Clock::now() < deadline && agent.running(); ++iteration) {
        const auto now = Clock::now();
        if (iteration % 4 == 0 && !cycleEnd) {
            const auto codes = sim_->codes();
            const auto lastConfirmation = std::find(codes.rbegin(), codes.rend(), "300");
            // Once the first ficha is confirmed, a later fetch keeps the cycle busy for a while:
            // the notice rolled in for the first must stay drawn meanwhile.
            if (!slowed && lastConfirmation != codes.rend()) {
                sim_->control("fault=slow:" + std::to_string(kSlowFetch.count()) + "&code=250&count=1");
                slowed = true;
            }
            // The poll after the last confirmation starts the next cycle: this one has ended.
            if (sim_->fichas("300").size() >= static_cast<size_t>(kFichas) &&
                std::find(codes.rbegin(), lastConfirmation, "200") != lastConfirmation)
                cycleEnd = now;
        }
        if (iteration % 4 == 2) {
            std::optional<View> focused;
            for (const View& node : nodes()) {
                if (node.focused)
                    focused = node;
                if (node.pid == agent.pid())
                    agentWindows.insert({node.name, node.appId});
            }
            if (!focused || focused->id != focusBefore->id)
                focusChanges.push_back(Describe(focused));
        }
        QImage image = capture(noticeRect);
        ASSERT_EQ(image.size(), noticeRect.size());
        const NoticeView view = Look(image, isDesktop);
        samples.push_back({now, std::move(image), view});
        // The notice goes six seconds after the cycle has ended.
        if (cycleEnd && now - *cycleEnd > 7s)
            break;
    }
    ASSERT_TRUE(agent.running()) << agent.stderrText() << "\n" << logs();
    ASSERT_TRUE(cycleEnd.has_value()) << "confirmed: " << sim_->fichas("300").size() << "\n"
                                      << agent.stderrText() << "\n"
                                      << logs();
    EXPECT_EQ(sim_->fichas("300").size(), static_cast<size_t>(kFichas)) << agent.stderrText();
    const auto shots = [](const Sample& s, const char* name) {
        if (const char* dir = std::getenv("VANTREL_DISPLAY_SHOTS"))
            s.image.save(QString::fromUtf8(dir) + "/xwayland-" + name + ".png");
    };

    // The notice is on X11 (XWayland): no window of the agent's for sway to manage but the main
    // window, and the focus stays on it, before the notices, while they roll in and after.
    for (const auto& [name, appId] : agentWindows)
        EXPECT_EQ(name, kMainWindowTitle)
            << "a window of the agent besides its main window: \"" << name << "\" (app_id " << appId << ")";
    EXPECT_TRUE(focusChanges.empty()) << focusChanges.size() << " looks found the focus moved from "
                                      << Describe(focusBefore) << ", first to " << focusChanges.front();
    const std::optional<View> focusAfter = focusedNode();
    EXPECT_TRUE(focusAfter && focusAfter->id == focusBefore->id)
        << "the focus went from " << Describe(focusBefore) << " to " << Describe(focusAfter);

    // In the output's corner, the whole face, once rolled in.
    const auto whole = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.view.whole(); });
    ASSERT_NE(whole, samples.end()) << "the notice's face was never seen whole in the corner of the output, at "
                                    << noticeRect.x() << "," << noticeRect.y();
    shots(*whole, "whole");

    // Every capture: nothing, or the face from the bottom up with the desktop above it; never rows
    // of the notice not yet rolled in drawn (black or otherwise) over the desktop.
    int garbled = 0;
    for (const Sample& s : samples)
        if (!s.view.anchored || !s.view.desktopAbove) {
            if (garbled++ == 0)
                shots(s, "garbled");
        }
    EXPECT_EQ(garbled, 0) << "of " << samples.size()
                          << " captures, these showed something else than the rolling face over the desktop";

    // Mid-roll: the lower part of that same face, in its place, and the desktop above it.
    const auto midRoll = std::find_if(samples.begin(), samples.end(), [](const Sample& s) {
        return s.view.drawn() && s.view.desktopAbove && s.view.faceRows >= 15 && s.view.faceRows <= 45;
    });
    ASSERT_NE(midRoll, samples.end()) << "no capture caught the notice part way through its roll";
    shots(*midRoll, "midroll");
    const int top = kNoticeHeight - kOutline - midRoll->view.faceRows;
    EXPECT_TRUE(SameRows(midRoll->image, whole->image, top, kNoticeHeight - kOutline))
        << "the revealed rows are not the notice's own face in place (" << midRoll->view.faceRows << " rows)";

    // While the cycle waits for the slow fetch, the notice stays on screen whole.
    Clock::duration longestWhole{};
    for (auto run = samples.begin(); run != samples.end();) {
        const auto end = std::find_if(run, samples.end(), [](const Sample& s) { return !s.view.whole(); });
        if (end != run)
            longestWhole = std::max(longestWhole, std::prev(end)->at - run->at);
        run = end == samples.end() ? end : std::next(end);
    }
    EXPECT_GT(longestWhole, kSlowFetch - 500ms) << "the notice did not stay drawn while the cycle went on";

    // Six seconds after the cycle's end the notice is gone.
    EXPECT_TRUE(samples.back().view.gone()) << samples.back().view.faceRows << " face rows still on screen";
    std::fprintf(stderr, "%zu captures of the corner; longest whole: %.1f s\n", samples.size(),
                 std::chrono::duration<double>(longestWhole).count());

    EXPECT_EQ(agent.terminate(30s), 0) << agent.stderrText();
}

} // namespace
} // namespace vantrel::test
