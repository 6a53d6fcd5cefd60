// The arrival as a desktop notification, as the agent sends it on Wayland alone: a private session
// bus (dbus-daemon) and a notification server played by this test, in a thread of its own as a
// real server is a process of its own.

#include "gui/DesktopNotice.h"

#include "../e2e/Desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace vantrel
{
namespace
{

// The arguments of one Notify call as they came over the bus, without the hints.
struct Notification
{
    QString application;
    uint replaces = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    int expireMs = 0;
};

// Plays the notification service. The class info gives the exported slots the interface name that
// callers address. Notify runs in the server's thread while the test reads in its own, so the
// mutex guards received_ on both sides.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // Returns a copy made under the lock, so the caller can walk the list while further calls
    // arrive.
    std::vector<Notification> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

public slots:
    // The parameter and return types make up the D-Bus signature of the method. Changing one of
    // them would stop calls from reaching this slot.
    uint Notify(const QString& application, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& /*hints*/, int expireMs)
    {
        std::lock_guard lock(mutex_);
        received_.push_back({application, replaces, icon, summary, body, actions, expireMs});
        // The id is the number of notifications so far, so the first gets 1. Zero is never
        // returned, as it means "replaces nothing" in a request.
        return static_cast<uint>(received_.size());
    }

private:
    mutable std::mutex mutex_;
    std::vector<Notification> received_;
};

class DesktopNoticeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is missing (scripts/setup-deps installs it)";
        // --nofork keeps the daemon a child of this test, and --print-address=1 writes its address
        // to standard output, where firstLine picks it up.
        ASSERT_TRUE(bus_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                               QStringLiteral("--print-address=1")}));
        client_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus_.firstLine, QStringLiteral("notice-client")));
        ASSERT_TRUE(client_->isConnected()) << client_->lastError().message().toStdString();
    }
    void TearDown() override
    {
        // Destroying a running QThread aborts the program, so the thread is stopped first. It is
        // not running in a test without a server or a skipped one.
        if (serverThread_.isRunning()) {
            serverThread_.quit();
            serverThread_.wait();
        }
        // A named connection closes only when its last QDBusConnection object is gone, so the
        // client's copy is dropped before the name is disconnected.
        client_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notice-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notice-server"));
    }

    // The desktop's notification server appears on the bus; it answers from a thread of its own.
    NotificationServer& StartServer()
    {
        // Qt runs the slot in the thread its object belongs to. Moved away from the test's thread,
        // the server can answer while that thread is inside ShowArrival.
        server_.moveToThread(&serverThread_);
        serverThread_.start();
        QDBusConnection connection = QDBusConnection::connectToBus(bus_.firstLine, QStringLiteral("notice-server"));
        EXPECT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server_,
                                              QDBusConnection::ExportAllSlots));
        EXPECT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
        return server_;
    }

    test::StartedProgram bus_;
    std::unique_ptr<QDBusConnection> client_;
    QThread serverThread_;
    NotificationServer server_;
};

TEST_F(DesktopNoticeTest, AnArrivalIsANotificationOfSixSecondsWithoutActions)
{
    NotificationServer& server = StartServer();
    DesktopNotice notice(*client_);
    ASSERT_TRUE(notice.ShowArrival());
    ASSERT_TRUE(notice.ShowArrival());
    const std::vector<Notification> received = server.received();
    ASSERT_EQ(received.size(), 2u);
    for (const Notification& n : received) {
        EXPECT_EQ(n.application, QStringLiteral("Vantrel"));
        // Zero asks for a new notification. Had the second arrival replaced the first, it would
        // carry id 1.
        EXPECT_EQ(n.replaces, 0u);
        EXPECT_EQ(n.icon, QStringLiteral("vantrel"));
        EXPECT_EQ(n.summary, QStringLiteral("Chegou Processo"));
        EXPECT_EQ(n.body, QString());
        EXPECT_TRUE(n.actions.isEmpty());
        EXPECT_EQ(n.expireMs, 6000);
    }
}

// No notification server on the bus: the agent goes on without a notice, and says so once.
TEST_F(DesktopNoticeTest, WithoutAServerTheAgentGoesOnAndSaysSoOnce)
{
    DesktopNotice notice(*client_);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(notice.ShowArrival());
    EXPECT_FALSE(notice.ShowArrival());
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string said = "vantrel: no desktop notification server answers (";
    ASSERT_NE(err.find(said), std::string::npos) << err;
    // Searches again from one character past the first match, so a repeated message is found.
    EXPECT_EQ(err.find(said, err.find(said) + 1), std::string::npos) << "said more than once: " << err;
    EXPECT_NE(err.find("fichas arrive without a notice"), std::string::npos) << err;
}

} // namespace
} // namespace vantrel

#include "DesktopNoticeTest.moc"
