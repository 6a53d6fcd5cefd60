#include "app/TrayShell.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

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

QtTrayShell::QtTrayShell(QObject* parent) : QObject(parent) {}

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
    if (!Available()) {
        return false;
    }
    switch (command) {
    case NotifyCommand::Add:
        if (trayIcon_ == nullptr) {
            trayIcon_ = new QSystemTrayIcon(this);
            connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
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
