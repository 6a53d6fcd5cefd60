/*
 * Keeps one notification area icon in step with its properties and turns the shell's mouse
 * messages into callbacks. The icon, tooltip and enabled setters store their value and call
 * UpdateNotifyIcon, which picks Add, Modify or Delete from enabled_ and shown_. Messages come back
 * through the sink set in the constructor. Properties set while disabled are stored and go out
 * with the next Add.
 */
#include "gui/TrayIcon.h"

#include <QGuiApplication>
#include <QMenu>

namespace vantrel
{

TrayIcon::TrayIcon(QObject* owner, std::unique_ptr<TrayShell> shell)
    : QObject(owner), shell_(std::move(shell)), icon_(QGuiApplication::windowIcon())
{
    if (!shell_) {
        shell_ = std::make_unique<QtTrayShell>();
    }
    shell_->setMessageSink([this](unsigned message, long lParam) { HandleTrayMessage(message, lParam); });
}

TrayIcon::~TrayIcon()
{
    if (shown_) {
        shell_->notify(NotifyCommand::Delete, Record(kNifAll));
        shown_ = false;
    }
    // The sink captures this; once it is emptied, the shell cannot call into an icon being
    // destroyed.
    shell_->setMessageSink({});
}

void TrayIcon::setIcon(const QIcon& icon)
{
    if (&icon == &icon_) {
        return;
    }
    icon_ = icon;
    UpdateNotifyIcon(kNifIcon);
}

void TrayIcon::setEnabled(bool enabled)
{
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    UpdateNotifyIcon(kNifAll);
}

void TrayIcon::setPopupMenu(QMenu* menu)
{
    popupMenu_ = menu;
    shell_->setMenu(menu);
}

void TrayIcon::setToolTip(const QString& toolTip)
{
    if (toolTip == toolTip_) {
        return;
    }
    toolTip_ = toolTip;
    UpdateNotifyIcon(kNifTip);
}

NotifyIconData TrayIcon::Record(unsigned flags) const
{
    NotifyIconData data;
    data.id = id_;
    data.flags = flags;
    data.callbackMessage = kTrayCallbackMessage;
    QString tip = toolTip_.left(kMaxTipLength);
    // A surrogate pair cut in two would leave half a character at the end.
    if (tip.size() == kMaxTipLength && tip.back().isHighSurrogate()) {
        // Of a 70-unit tooltip whose 63rd unit is a high surrogate, 62 units remain.
        tip.chop(1);
    }
    data.tip = tip;
    return data;
}

void TrayIcon::UpdateNotifyIcon(unsigned flags)
{
    NotifyIconData data = Record(kNifAll);
    if (enabled_) {
        data.icon = icon_;
        if (shown_) {
            data.flags = flags;
            shell_->notify(NotifyCommand::Modify, data);
        } else {
            shell_->notify(NotifyCommand::Add, data);
            // Set whatever notify answers: after an Add refused for want of a tray, later changes
            // still go out as Modify, which QtTrayShell merges into the record it keeps.
            shown_ = true;
        }
    } else {
        // Also when the icon was never added; the shell's refusal does not matter.
        shell_->notify(NotifyCommand::Delete, data);
        shown_ = false;
    }
}

bool TrayIcon::HandleTrayMessage(unsigned message, long lParam)
{
    if (message != kTrayCallbackMessage) {
        return false;
    }
    switch (lParam) {
    case kWmMouseMove:
        if (onHovered) {
            onHovered(this);
        }
        break;
    case kWmLButtonDown:
        if (onClicked) {
            onClicked(this);
        }
        break;
    case kWmLButtonDblClk:
        if (onDoubleClicked) {
            onDoubleClicked(this);
        }
        // Tested after the callback: popupMenu_ is a QPointer and turns null if the callback
        // destroyed the menu.
        if (popupMenu_ && autoShow_ && !popupMenu_->actions().isEmpty()) {
            popupMenu_->actions().constFirst()->trigger();
        }
        break;
    case kWmRButtonDown:
        if (onRightClicked) {
            onRightClicked(this);
        }
        if (popupMenu_) {
            const QPoint pos = shell_->cursorPos();
            if (autoShow_ && !popupMenu_->actions().isEmpty()) {
                popupMenu_->setDefaultAction(popupMenu_->actions().constFirst());
            }
            shell_->popupMenu(popupMenu_, pos);
        }
        break;
    default:
        break;
    }
    // The message number alone decides the result: an lParam without a case, such as 517, also
    // returns true.
    return true;
}

} // namespace vantrel
