#include "gui/TrayShell.h"

#include "gui/MessageBox.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace vantrel
{

QPoint TrayShell::cursorPos() const
{
    return QCursor::pos();
}

void TrayShell::popupMenu(QMenu* menu, const QPoint& pos)
{
    // The menu takes the focus itself, so a click elsewhere closes it as the operator expects.
    menu->popup(pos);
    menu->activateWindow();
}

QtTrayShell::QtTrayShell(QObject* parent)
    : QObject(parent), available_(&QtTrayShell::Available), statusNotifier_(&QtTrayShell::StatusNotifierHostRegistered)
{
}

void QtTrayShell::setMenu(QMenu* menu)
{
    menu_ = menu;
    if (trayIcon_ != nullptr && kind_ == TrayKind::StatusNotifier) {
        trayIcon_->setContextMenu(menu);
    }
}

void QtTrayShell::setAvailabilityCheck(std::function<bool()> check, int watchIntervalMs)
{
    available_ = std::move(check);
    watchIntervalMs_ = watchIntervalMs;
    watchWithoutDisplay_ = true;
}

void QtTrayShell::WatchForTray()
{
    if (watch_ != nullptr || (IsHeadless() && !watchWithoutDisplay_)) {
        return; // watching already, or no display: no tray will ever come
    }
    watch_ = new QTimer(this);
    watch_->setInterval(watchIntervalMs_);
    connect(watch_, &QTimer::timeout, this, [this] {
        if (!available_()) {
            return;
        }
        watch_->stop();
        watch_->deleteLater();
        watch_ = nullptr;
        if (pending_) {
            AddIcon(*pending_);
            pending_.reset();
            announceAppeared();
        }
    });
    watch_->start();
}

bool QtTrayShell::AddIcon(const NotifyIconData& data)
{
    if (trayIcon_ == nullptr) {
        // Told once, as Qt tells it once when it creates its first icon.
        kind_ = statusNotifier_() ? TrayKind::StatusNotifier : TrayKind::XEmbed;
        trayIcon_ = new QSystemTrayIcon(this);
        connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            for (const long message : MessagesForActivation(reason, kind_)) {
                deliver(kTrayCallbackMessage, message);
            }
        });
        // The host draws the menu from what it is given over dbusmenu. An XEmbed tray must not
        // have it: Qt would pop it up on a right press besides the tray icon.
        if (kind_ == TrayKind::StatusNotifier && menu_) {
            trayIcon_->setContextMenu(menu_);
        }
    } else if (trayIcon_->isVisible()) {
        return false; // already added
    }
    trayIcon_->setIcon(data.icon);
    trayIcon_->setToolTip(data.tip);
    trayIcon_->show();
    return true;
}

QtTrayShell::~QtTrayShell() = default;

bool QtTrayShell::Available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtTrayShell::StatusNotifierHostRegistered()
{
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr || !bus.interface()->isServiceRegistered(watcher)) {
        return false;
    }
    QDBusMessage get =
        QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

std::vector<long> QtTrayShell::MessagesForActivation(int reason, TrayKind kind)
{
    // On an XEmbed tray a double click comes as Trigger then DoubleClick, as the shell reports a
    // press before the double click. A StatusNotifierItem host has only the one left click.
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        if (kind == TrayKind::StatusNotifier) {
            return {kWmLButtonDown, kWmLButtonDblClk};
        }
        return {kWmLButtonDown};
    case QSystemTrayIcon::DoubleClick:
        return {kWmLButtonDblClk};
    case QSystemTrayIcon::Context:
        return {kWmRButtonDown};
    case QSystemTrayIcon::MiddleClick:
        return {kWmMButtonDown};
    default:
        return {};
    }
}

bool QtTrayShell::notify(NotifyCommand command, const NotifyIconData& data)
{
    if (!available_()) {
        // Refused; what the icon should look like is kept for a tray that comes later.
        switch (command) {
        case NotifyCommand::Add:
            pending_ = data;
            WatchForTray();
            break;
        case NotifyCommand::Modify:
            if (pending_) {
                if (data.flags & kNifIcon) {
                    pending_->icon = data.icon;
                }
                if (data.flags & kNifTip) {
                    pending_->tip = data.tip;
                }
            }
            break;
        case NotifyCommand::Delete:
            pending_.reset();
            break;
        }
        return false;
    }
    switch (command) {
    case NotifyCommand::Add:
        return AddIcon(data);
    case NotifyCommand::Modify:
        if (trayIcon_ == nullptr || !trayIcon_->isVisible()) {
            return false;
        }
        if (data.flags & kNifIcon) {
            trayIcon_->setIcon(data.icon);
        }
        if (data.flags & kNifTip) {
            trayIcon_->setToolTip(data.tip);
        }
        return true;
    case NotifyCommand::Delete:
        if (trayIcon_ == nullptr || !trayIcon_->isVisible()) {
            return false;
        }
        trayIcon_->hide();
        return true;
    }
    return false;
}

} // namespace vantrel
