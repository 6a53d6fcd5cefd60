// The real agent on a desktop whose notification area is a StatusNotifierItem host (KDE Plasma,
// GNOME with the AppIndicator extension): a private session bus, an X display (Xvfb), a
// StatusNotifierWatcher played by this test and a host that calls the item as such panels do.
// Needs the Debian packages xvfb, dbus-daemon and xdotool.

#include "Desktop.h"
#include "support/AgentProcess.h"
#include "support/RealDisplay.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// The StatusNotifierWatcher of a panel, as small as a Qt client accepts: Qt reads
// IsStatusNotifierHostRegistered through an introspecting interface, so the properties are part of
// the object's introspection data (the adaptor's properties are).
class Watcher : public QObject, protected QDBusContext
{
    Q_OBJECT
public:
    struct Item
    {
        QString service;
        QString path;
    };
    std::vector<Item> items;

public slots:
    void Register(const QString& serviceOrPath)
    {
        // An item names its bus name, or only its object path on the caller's own name.
        if (serviceOrPath.startsWith(QLatin1Char('/'))) {
            items.push_back({message().service(), serviceOrPath});
        } else {
            items.push_back({serviceOrPath, QStringLiteral("/StatusNotifierItem")});
        }
    }
};

class WatcherAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    explicit WatcherAdaptor(Watcher* watcher) : QDBusAbstractAdaptor(watcher), watcher_(watcher) {}
    QStringList RegisteredStatusNotifierItems() const
    {
        QStringList names;
        for (const auto& item : watcher_->items)
            names << item.service + item.path;
        return names;
    }
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service)
    {
        watcher_->Register(service);
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    Watcher* watcher_;
};

// The menu's items as the host reads them: id, label (mnemonic "_" removed) and type.
struct MenuEntry
{
    int id;
    QString label;
    QString type;
};

void ReadLayout(const QDBusArgument& argument, std::vector<MenuEntry>& entries)
{
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    entries.push_back({id, properties.value(QStringLiteral("label")).toString().remove(QLatin1Char('_')),
                       properties.value(QStringLiteral("type")).toString()});
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        ReadLayout(child.variant().value<QDBusArgument>(), entries);
    }
    argument.endArray();
    argument.endStructure();
}

class StatusNotifierHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A bare X server: the tray here is the host played over the bus.
        RealDisplay::Options options;
        options.windowManager = false;
        options.tray = false;
        const auto missing = RealDisplay::MissingPrograms(options);
        ASSERT_TRUE(missing.empty()) << missing.front() << " is missing (scripts/setup-deps installs it)";
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            << "dbus-daemon is missing (scripts/setup-deps installs it)";
        app_ = EnsureApplication();
        display_ = std::make_unique<RealDisplay>(options);
        ASSERT_TRUE(bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                               QStringLiteral("--print-address=1")}));
        address_ = bus_.firstLine;
        connection_ =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, QStringLiteral("host")));
        ASSERT_TRUE(connection_->isConnected()) << connection_->lastError().message().toStdString();
    }
    void TearDown() override
    {
        if (connection_) {
            connection_.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("host"));
        }
    }

    // The watcher appears on the bus (before the agent, as a running panel's does).
    void StartWatcher()
    {
        watcher_ = std::make_unique<Watcher>();
        new WatcherAdaptor(watcher_.get());
        ASSERT_TRUE(connection_->registerObject(kWatcherPath, watcher_.get(), QDBusConnection::ExportAdaptors));
        ASSERT_TRUE(connection_->registerService(kWatcherService));
    }

    std::vector<std::string> AgentEnvironment() const
    {
        return {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_->name(),
                "DBUS_SESSION_BUS_ADDRESS=" + address_.toStdString()};
    }

    // Whether the main window is mapped on the display.
    bool WindowShown() const
    {
        for (const auto& window : display_->windows())
            if (window.title == QStringLiteral("Vantrel") && window.viewable)
                return true;
        return false;
    }

    bool Xdotool(const std::vector<std::string>& arguments) const { return display_->xdotool(arguments); }

    // A call the host makes without waiting for its answer (a menu item's command may open a modal
    // question, which holds the answer back until it is closed).
    void Send(const Watcher::Item& item, const QString& path, const QString& interface, const QString& method,
              const QVariantList& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(item.service, path, interface, method);
        call.setArguments(arguments);
        connection_->asyncCall(call);
    }

    // The agent may be asking the watcher something meanwhile: the test answers while it waits.
    QDBusMessage Call(const QDBusMessage& call)
    {
        QDBusPendingCall pending = connection_->asyncCall(call, 10000);
        PumpUntil([&] { return pending.isFinished(); }, 15000);
        return pending.reply();
    }

    QVariant Property(const Watcher::Item& item, const QString& name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << kItemInterface << name;
        const QDBusMessage reply = Call(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            ADD_FAILURE() << "reading " << name.toStdString() << " of " << item.service.toStdString()
                          << item.path.toStdString() << ": " << reply.errorMessage().toStdString();
            return {};
        }
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    std::unique_ptr<QCoreApplication> app_;
    std::unique_ptr<RealDisplay> display_;
    StartedProgram bus_;
    QString address_;
    std::unique_ptr<QDBusConnection> connection_;
    std::unique_ptr<Watcher> watcher_;
};

TEST_F(StatusNotifierHost, TheItemRegistersExportsItsMenuAndOpensTheWindowOnActivate)
{
    AgentRoot root;
    SeedCompany(root.database());
    SimService sim(SimService::Options{});
    root.writeIni(sim.host(), 600000);
    StartWatcher();

    AgentProcess agent(root.path(), AgentEnvironment());
    ASSERT_TRUE(PumpUntil([&] { return !watcher_->items.empty() || !agent.running(); }, 30000))
        << "the item never registered\n"
        << agent.stderrText();
    ASSERT_FALSE(watcher_->items.empty()) << agent.stderrText();
    const Watcher::Item item = watcher_->items.front();
    EXPECT_EQ(Property(item, QStringLiteral("ToolTip")).isValid(), true);
    EXPECT_FALSE(WindowShown()) << "the agent starts hidden";

    // The menu the host draws on a right click, over dbusmenu.
    const QString menuPath = Property(item, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
    ASSERT_NE(menuPath.toStdString(), "") << agent.stderrText();
    ASSERT_NE(menuPath.toStdString(), "/NO_DBUSMENU") << "no menu exported";
    QDBusMessage getLayout =
        QDBusMessage::createMethodCall(item.service, menuPath, kMenuInterface, QStringLiteral("GetLayout"));
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage layout = Call(getLayout);
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    ASSERT_EQ(layout.arguments().size(), 2);
    std::vector<MenuEntry> entries;
    ReadLayout(layout.arguments().at(1).value<QDBusArgument>(), entries);
    // The root, then "Detalhes", a separator and "Sair".
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].label, QStringLiteral("Detalhes"));
    EXPECT_EQ(entries[2].type, QStringLiteral("separator"));
    EXPECT_EQ(entries[3].label, QStringLiteral("Sair"));
    const int detalhes = entries[1].id;
    const int sair = entries[3].id;

    const QVariantList clicked{QVariant::fromValue(QDBusVariant(QVariant(0))), QVariant::fromValue(0u)};
    // "Detalhes" opens the window.
    Send(item, menuPath, kMenuInterface, QStringLiteral("Event"),
         QVariantList{detalhes, QStringLiteral("clicked")} + clicked);
    EXPECT_TRUE(PumpUntil([&] { return WindowShown(); }, 10000)) << "\"Detalhes\" did not open the window";

    // "&Minimizar" (Alt+M on the window, which has the focus) hides it again.
    EXPECT_TRUE(Xdotool({"key", "alt+m"}));
    EXPECT_TRUE(PumpUntil([&] { return !WindowShown(); }, 10000)) << "the window stayed";

    // The host's primary activation: the one left click of such panels.
    Send(item, item.path, kItemInterface, QStringLiteral("Activate"), {0, 0});
    EXPECT_TRUE(PumpUntil([&] { return WindowShown(); }, 10000)) << "Activate did not open the window";

    // "Sair" asks first (every message box's text is echoed to stderr).
    Send(item, menuPath, kMenuInterface, QStringLiteral("Event"),
         QVariantList{sair, QStringLiteral("clicked")} + clicked);
    EXPECT_TRUE(PumpUntil(
        [&] { return agent.stderrText().find("Deseja realmente Fechar o Vantrel?") != std::string::npos; }, 10000))
        << agent.stderrText();
    EXPECT_TRUE(agent.running()) << "asked, not ended";

    // Ends in order even with the question open (the watcher keeps answering meanwhile).
    ::kill(agent.pid(), SIGTERM);
    EXPECT_TRUE(PumpUntil([&] { return !agent.running(); }, 20000));
    EXPECT_EQ(agent.wait(1s), 0) << agent.stderrText();
}

// A panel that starts after the agent (autostart racing the panel). Until then the window stands in
// for the icon. Qt 6.4 decides once, at its first look, whether icons go to a StatusNotifierWatcher
// or to an XEmbed tray, so a watcher that comes later never gets the icon from it (later Qt
// versions register on the fly): the window must then stay where the operator can reach it. Where
// Qt does hand the icon over, the window goes back to hidden.
TEST_F(StatusNotifierHost, AWatcherThatAppearsLaterLeavesTheAgentReachable)
{
    AgentRoot root;
    SeedCompany(root.database());
    SimService sim(SimService::Options{});
    root.writeIni(sim.host(), 600000);

    AgentProcess agent(root.path(), AgentEnvironment());
    ASSERT_TRUE(PumpUntil([&] { return WindowShown() || !agent.running(); }, 20000));
    ASSERT_TRUE(agent.running()) << agent.stderrText();
    StartWatcher();
    // The agent looks for a notification area every two seconds.
    const bool registered = PumpUntil([&] { return !watcher_->items.empty(); }, 6000);
    RecordProperty("late_watcher_got_the_icon", registered ? "yes" : "no");
    if (registered) {
        EXPECT_TRUE(PumpUntil([&] { return !WindowShown(); }, 10000)) << "the window stayed";
    } else {
        EXPECT_TRUE(WindowShown()) << "neither icon nor window";
    }
    ::kill(agent.pid(), SIGTERM);
    EXPECT_TRUE(PumpUntil([&] { return !agent.running(); }, 20000));
    EXPECT_EQ(agent.wait(1s), 0) << agent.stderrText();
}

} // namespace

#include "StatusNotifierTest.moc"
