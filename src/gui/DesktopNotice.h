#pragma once

// The arrival of a ficha as a desktop notification (org.freedesktop.Notifications on the session
// bus): where only Wayland is there, the agent cannot place a window of its own in the corner of
// the screen, and a notice window would appear in the middle and take the keyboard. The desktop's
// notification server shows it instead, where it shows every notification, without the focus.

#include <QDBusConnection>
#include <QString>

namespace vantrel
{

class DesktopNotice
{
public:
    static constexpr const char* kSummary = "Chegou Processo";
    static constexpr const char* kIconName = "vantrel"; // the application's icon, as the package installs it
    static constexpr int kExpireMs = 6000;              // as long as the notice window stays

    explicit DesktopNotice(const QDBusConnection& bus = QDBusConnection::sessionBus());

    // Sends the notification, with no actions. False when no notification server answered: that is
    // said once on standard error, and the agent goes on without a notice.
    bool ShowArrival();

private:
    QDBusConnection bus_;
    bool toldUnanswered_ = false;
};

} // namespace vantrel
