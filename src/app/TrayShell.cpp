/*
 * Puts the agent's icon in the system tray and turns clicks on it into window-message codes.
 * notify carries out add, modify and delete while a tray is available. Without one it refuses, but
 * keeps the added icon in pending_ and polls with a timer; once a tray appears, the icon is added
 * and the appearance announced.
 */
#include "app/TrayShell.h"

#include "app/MessageBox.h"

#include <QCursor>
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
    // Comes after popup, since only a window already shown can be activated; popup returns without
    // waiting for a choice.
    menu->activateWindow();
}

QtTrayShell::QtTrayShell(QObject* parent) : QObject(parent), available_(&QtTrayShell::Available) {}

// Replaces the tray test and also allows watching without a display. The interval applies to the
// next watch started, not to one already running.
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
        // Deleted later because this code runs inside the timer's own signal. Clearing the pointer
        // lets WatchForTray start a new watch.
        watch_->deleteLater();
        watch_ = nullptr;
        // Empty when the icon was deleted while waiting; the watch then ends without adding or
        // announcing anything.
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
    // The icon object is created once and reused after a delete, so the click handler is connected
    // only once and no click is delivered twice.
    if (trayIcon_ == nullptr) {
        trayIcon_ = new QSystemTrayIcon(this);
        connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Zero stands for an activation with no matching message, and nothing is delivered for
            // it.
            if (const long message = MessageForActivation(reason)) {
                deliver(kTrayCallbackMessage, message);
            }
        });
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

long QtTrayShell::MessageForActivation(int reason)
{
    // A double click comes as Trigger then DoubleClick, as the shell reports a press before the
    // double click.
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return kWmLButtonDown;
    case QSystemTrayIcon::DoubleClick:
        return kWmLButtonDblClk;
    case QSystemTrayIcon::Context:
        return kWmRButtonDown;
    case QSystemTrayIcon::MiddleClick:
        return kWmMButtonDown;
    default:
        return 0;
    }
}

bool QtTrayShell::notify(NotifyCommand command, const NotifyIconData& data)
{
    // The caller gets false even when an add was stored for later.
    if (!available_()) {
        // Refused; what the icon should look like is kept for a tray that comes later.
        switch (command) {
        case NotifyCommand::Add:
            pending_ = data;
            WatchForTray();
            break;
        case NotifyCommand::Modify:
            // Changes only the flagged parts of the waiting icon, so a change of tip alone keeps
            // its picture. With no add waiting there is nothing to change.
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
        // Only hidden: a later add finds it invisible, updates it and shows it again.
        trayIcon_->hide();
        return true;
    }
    return false;
}

} // namespace vantrel
