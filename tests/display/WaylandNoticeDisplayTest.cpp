// The arrivals of the real agent where only Wayland is there: a headless sway, a private session
// bus and, in one case, a notification server of the test's own on that bus
// (build/vantrel-test-notifier, which records every Notify call). The agent runs with
// WAYLAND_DISPLAY set and DISPLAY not, against the simulated service with fichas waiting. sway will
// not run as root: run as root, the test makes a throwaway user for the whole session (sway, the
// bus, the notification server, the agent) and removes it at the end. Skipped only where sway is
// not installed (scripts/setup-deps installs it).

#include "support/AgentProcess.h"
#include "support/ChildProcess.h"
#include "support/RealDisplay.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pwd.h>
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

int System(const std::string& command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The last part of a log, for the message of a failure.
std::string Tail(const fs::path& file)
{
    std::error_code ec;
    if (!fs::exists(file, ec))
        return "(no " + file.filename().string() + ")";
    const std::string text = ReadFileBytes(file);
    return file.filename().string() + ":\n" + (text.size() > 3000 ? text.substr(text.size() - 3000) : text);
}

// A window sway manages, from its tree.
struct View
{
    long pid = 0;
    std::string name;
    std::string appId;
};

void CollectViews(const QJsonObject& node, std::vector<View>& views)
{
    if (node.contains(QStringLiteral("pid")) && node.value(QStringLiteral("pid")).toInteger() > 0)
        views.push_back({static_cast<long>(node.value(QStringLiteral("pid")).toInteger()),
                         node.value(QStringLiteral("name")).toString().toStdString(),
                         node.value(QStringLiteral("app_id")).toString().toStdString()});
    for (const char* children : {"nodes", "floating_nodes"})
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray())
            CollectViews(child.toObject(), views);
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

struct Case
{
    const char* name;
    bool notificationServer;
};
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class WaylandAlone : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        if (!HaveProgram("sway") || !HaveProgram("swaymsg"))
            GTEST_SKIP() << "sway is not installed (scripts/setup-deps installs it)";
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
        for (const fs::path& folder :
             {runtime_, home_, base_ / "fblock", root_ / "Config", root_ / "TEMP", root_ / "envio_ag_desp"})
            fs::create_directories(folder);
        database_ = std::make_unique<TestDatabase>(root_ / "DB_DESPACHANTE.GDB");
        SeedCompany(*database_);
        SimService::Options options;
        options.samples = kFichas;
        sim_ = std::make_unique<SimService>(options);
        WriteFileBytes(root_ / "Config" / "vantrel.ini", "[service]\nhost=" + sim_->host() + "\n[poll]\ninterval_ms=" +
                                                             std::to_string(kPollIntervalMs) + "\n");
        for (const char* folder : {"runtime", "home", "fblock", "root"})
            ASSERT_EQ(System("chown -R " + std::to_string(runAs_.uid) + ":" + std::to_string(runAs_.gid) + " " +
                             (base_ / folder).string()),
                      0);
        fs::permissions(runtime_, fs::perms::owner_all);

        StartSway();
        StartBus();
        if (GetParam().notificationServer)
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
        if (!base_.empty()) {
            std::error_code ignored;
            fs::remove_all(base_, ignored);
        }
        if (userMade_)
            System("userdel " + user_ + " 2>/dev/null");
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
    std::string busAddress() const { return "unix:path=" + (runtime_ / "bus").string(); }
    fs::path swaySocket() const { return runtime_ / "sway.sock"; }
    fs::path record() const { return home_ / "notifications.jsonl"; }

    void StartSway()
    {
        // No XWayland: it would take the first free X display, which other tests' servers may want.
        WriteFileBytes(base_ / "sway.conf", "xwayland disable\n");
        std::vector<std::string> env = SessionEnvironment();
        env.insert(env.end(), {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                               "SWAYSOCK=" + swaySocket().string(), "WAYLAND_DISPLAY="});
        sway_ = std::make_unique<ChildProcess>(AsUser({"sway", "-c", (base_ / "sway.conf").string()}), env,
                                               base_ / "sway.log");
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

    // The windows sway manages now.
    std::vector<View> views() const
    {
        const CommandResult tree = RunCommand({"swaymsg", "-s", swaySocket().string(), "-r", "-t", "get_tree"});
        EXPECT_EQ(tree.exitCode, 0) << tree.output;
        std::vector<View> found;
        CollectViews(QJsonDocument::fromJson(QByteArray::fromStdString(tree.output)).object(), found);
        return found;
    }

    std::string logs() const
    {
        return Tail(base_ / "sway.log") + "\n" + Tail(base_ / "bus.log") + "\n" + Tail(base_ / "notifier.log");
    }

    std::string user_;
    bool userMade_ = false;
    RunAs runAs_;
    fs::path base_;
    fs::path runtime_;
    fs::path home_;
    fs::path root_;
    std::string waylandDisplay_;
    std::unique_ptr<TestDatabase> database_;
    std::unique_ptr<SimService> sim_;
    std::unique_ptr<ChildProcess> sway_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> notifier_;
};

TEST_P(WaylandAlone, EachArrivalIsADesktopNotificationAndNoWindowOfTheAgent)
{
    std::vector<std::string> env = SessionEnvironment();
    // Qt chooses its platform as on the operator's desktop: Wayland, DISPLAY not set.
    env.insert(env.end(), {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY=" + waylandDisplay_,
                           "FIREBIRD_LOCK=" + (base_ / "fblock").string()});
    AgentProcess agent(root_, env, {}, userMade_ ? &runAs_ : nullptr);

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

} // namespace
} // namespace vantrel::test
