/*
 * Keeps one notification-area icon in step with stored state and turns shell messages into
 * callbacks and menu actions. Changes to picture, hint or enabled state are stored first, then go
 * through UpdateNotifyIcon, which picks Add, Modify or Delete from enabled_ and shown_. In the
 * other direction, the sink set in the constructor feeds HandleTrayMessage.
 */
#include "gui/cmpTrayIcon.h"

#include <QGuiApplication>
#include <QMenu>

namespace vantrel
{

TTrayIcon::TTrayIcon(QObject* owner, std::unique_ptr<TrayShell> shell)
    : QObject(owner), shell_(std::move(shell)), icon_(QGuiApplication::windowIcon())
{
    if (!shell_) {
        shell_ = std::make_unique<QtTrayShell>();
    }
    shell_->setMessageSink([this](unsigned message, long lParam) { HandleTrayMessage(message, lParam); });
}

TTrayIcon::~TTrayIcon()
{
    if (shown_) {
        shell_->notify(NotifyCommand::Delete, Record(kNifAll));
        shown_ = false;
    }
    // The sink captures this, so it is emptied before the members are destroyed.
    shell_->setMessageSink({});
}

void TTrayIcon::setIcon(const QIcon& icon)
{
    // Compares addresses, not pictures: an equal icon held in another object is still stored and
    // sent.
    if (&icon == &icon_) {
        return;
    }
    icon_ = icon;
    UpdateNotifyIcon(kNifIcon);
}

void TTrayIcon::setEnabled(bool enabled)
{
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    UpdateNotifyIcon(kNifAll);
}

void TTrayIcon::setPopupMenu(QMenu* menu)
{
    popupMenu_ = menu;
    shell_->setMenu(menu);
}

void TTrayIcon::setHint(const QString& hint)
{
    if (hint == hint_) {
        return;
    }
    hint_ = hint;
    UpdateNotifyIcon(kNifTip);
}

NotifyIconData TTrayIcon::Record(unsigned flags) const
{
    NotifyIconData data;
    data.id = tag_;
    data.flags = flags;
    data.callbackMessage = kTrayCallbackMessage;
    QString tip = hint_.left(kMaxTipLength);
    // A surrogate pair cut in two would leave half a character at the end.
    if (tip.size() == kMaxTipLength && tip.back().isHighSurrogate()) {
        tip.chop(1);
    }
    data.tip = tip;
    return data;
}

void TTrayIcon::UpdateNotifyIcon(unsigned flags)
{
    // Starts with all flags because Add must carry everything set while disabled: a hint set
    // before setEnabled(true) first reaches the shell here. Only Modify narrows the flags to what
    // changed.
    NotifyIconData data = Record(kNifAll);
    if (enabled_) {
        data.icon = icon_;
        if (shown_) {
            data.flags = flags;
            shell_->notify(NotifyCommand::Modify, data);
        } else {
            shell_->notify(NotifyCommand::Add, data);
            shown_ = true;
        }
    } else {
        // Also when the icon was never added; the shell's refusal does not matter.
        shell_->notify(NotifyCommand::Delete, data);
        shown_ = false;
    }
}

bool TTrayIcon::HandleTrayMessage(unsigned message, long lParam)
{
    if (message != kTrayCallbackMessage) {
        return false;
    }
    switch (lParam) {
    case kWmMouseMove:
        if (OnMouseMove) {
            OnMouseMove(this);
        }
        break;
    case kWmLButtonDown:
        if (OnLeftBtnClick) {
            OnLeftBtnClick(this);
        }
        break;
    case kWmLButtonDblClk:
        if (OnLeftBtnDblClick) {
            OnLeftBtnDblClick(this);
        }
        // Runs after the handler, so both take effect on one double click. popupMenu_ is a
        // QPointer and reads null if the handler deleted the menu.
        if (popupMenu_ && autoShow_ && !popupMenu_->actions().isEmpty()) {
            popupMenu_->actions().constFirst()->trigger();
        }
        break;
    case kWmRButtonDown:
        if (OnRightBtnClick) {
            OnRightBtnClick(this);
        }
        if (popupMenu_) {
            const QPoint pos = shell_->cursorPos();
            if (autoShow_ && !popupMenu_->actions().isEmpty()) {
                // Set again at each right click, so the default follows whichever action is first
                // now.
                popupMenu_->setDefaultAction(popupMenu_->actions().constFirst());
            }
            shell_->popupMenu(popupMenu_, pos);
        }
        break;
    default:
        break;
    }
    // Mouse messages without a case also count as handled.
    return true;
}

} // namespace vantrel
