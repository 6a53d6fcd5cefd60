/*
 * Sends one fixed notification over D-Bus and waits for the reply, so the caller learns whether a
 * server took it. A failure is reported on standard error the first time only, remembered per
 * object, and later calls still try again.
 */
#include "gui/DesktopNotice.h"

#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <iostream>

namespace vantrel
{

namespace
{

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
const char* const kApplicationName = "Vantrel";
// A server that does not answer within this is taken for none: the poll cycle waits meanwhile.
constexpr int kCallTimeoutMs = 2000;

} // namespace

DesktopNotice::DesktopNotice(const QDBusConnection& bus) : bus_(bus) {}

bool DesktopNotice::ShowArrival()
{
    // The argument types form the call's D-Bus signature: replaces_id must be unsigned, hence 0u,
    // and zero means a new notification rather than a replacement.
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    call << QString::fromLatin1(kApplicationName) << 0u << QString::fromLatin1(kIconName) << QString::fromUtf8(kSummary)
         << QString() << QStringList() << QVariantMap() << kExpireMs;
    // Blocks the calling thread without running an event loop, for at most the time-out.
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    if (!toldUnanswered_) {
        toldUnanswered_ = true;
        std::cerr << "vantrel: no desktop notification server answers ("
                  << (bus_.isConnected() ? reply.errorMessage().toStdString() : std::string("no session bus"))
                  << "); fichas arrive without a notice\n";
    }
    return false;
}

} // namespace vantrel
