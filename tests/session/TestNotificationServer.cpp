// A desktop notification server for tests: it owns org.freedesktop.Notifications on the session bus
// of its environment (DBUS_SESSION_BUS_ADDRESS) and writes every Notify call it receives to the file
// given as its one argument, one JSON object a line (app_name, replaces_id, app_icon, summary, body,
// actions, hints: the names of the hints given, image_data_bytes: the size of the image-data
// hint's pixels, expire_timeout). It creates the file, empty, once it owns the name: a test waits
// for the file before it starts the program that notifies. It shows nothing and runs until it is
// ended.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace
{

// The pixels' size of an image-data hint, (iiibiiay): width, height, rowstride, alpha, bits, channels, data.
qint64 ImageDataBytes(const QVariant& hint)
{
    if (!hint.canConvert<QDBusArgument>())
        return 0;
    const QDBusArgument argument = hint.value<QDBusArgument>();
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool alpha = false;
    int bits = 0;
    int channels = 0;
    QByteArray data;
    argument.beginStructure();
    argument >> width >> height >> rowStride >> alpha >> bits >> channels >> data;
    argument.endStructure();
    return data.size();
}

class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit NotificationServer(const QString& record) : record_(record) {}

public slots:
    uint Notify(const QString& application, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        QJsonObject call;
        call[QStringLiteral("app_name")] = application;
        call[QStringLiteral("replaces_id")] = static_cast<qint64>(replaces);
        call[QStringLiteral("app_icon")] = icon;
        call[QStringLiteral("summary")] = summary;
        call[QStringLiteral("body")] = body;
        call[QStringLiteral("actions")] = QJsonArray::fromStringList(actions);
        call[QStringLiteral("hints")] = QJsonArray::fromStringList(hints.keys());
        qint64 imageBytes = 0;
        for (const char* name : {"image-data", "image_data", "icon_data"})
            if (hints.contains(QLatin1String(name)))
                imageBytes = ImageDataBytes(hints.value(QLatin1String(name)));
        call[QStringLiteral("image_data_bytes")] = imageBytes;
        call[QStringLiteral("expire_timeout")] = expireTimeout;
        QFile file(record_);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            file.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
            file.close();
        }
        return ++lastId_;
    }
    void CloseNotification(uint /*id*/) {}
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("vantrel tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("vantrel-test-notifier");
    }

private:
    QString record_;
    uint lastId_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RECORD-FILE\n", argv[0]);
        return 2;
    }
    const QString record = QString::fromLocal8Bit(argv[1]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    NotificationServer server(record);
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                            QDBusConnection::ExportAllSlots)) {
        std::fprintf(stderr, "cannot register the object: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "cannot own org.freedesktop.Notifications: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    QFile ready(record);
    if (!ready.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    ready.close();
    return app.exec();
}

#include "TestNotificationServer.moc"
