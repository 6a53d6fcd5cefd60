#pragma once

// TTrayIcon: puts one icon into the notification area, keeps its picture and tooltip up to date,
// turns the shell's mouse messages into events and shows a popup menu on a right click.

#include "gui/TrayShell.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

namespace vantrel
{

class TTrayIcon : public QObject
{
    Q_OBJECT

public:
    using TNotifyEvent = std::function<void(TTrayIcon* sender)>;

    // owner destroys the component; shell defaults to the desktop's notification area.
    explicit TTrayIcon(QObject* owner = nullptr, std::unique_ptr<TrayShell> shell = nullptr);
    ~TTrayIcon() override;
    TTrayIcon(const TTrayIcon&) = delete;
    TTrayIcon& operator=(const TTrayIcon&) = delete;

    // The picture in the notification area; the component keeps its own copy. Passing the
    // component's own image (Icon() itself) changes nothing.
    const QIcon& Icon() const { return icon_; }
    void setIcon(const QIcon& icon);

    bool Enabled() const { return enabled_; }
    void setEnabled(bool enabled);

    const QString& Hint() const { return hint_; }
    void setHint(const QString& hint);

    // Not owned. A notification area that draws the menu itself is given it as well.
    QMenu* PopupMenu() const { return popupMenu_; }
    void setPopupMenu(QMenu* menu);

    bool AutoShow() const { return autoShow_; }
    void setAutoShow(bool autoShow) { autoShow_ = autoShow; }

    // The identifier of the icon in the shell record.
    unsigned Tag() const { return tag_; }
    void setTag(unsigned tag) { tag_ = tag; }

    TNotifyEvent OnLeftBtnClick;
    TNotifyEvent OnLeftBtnDblClick;
    TNotifyEvent OnRightBtnClick;
    TNotifyEvent OnMouseMove;

    // The shell's callback: message kTrayCallbackMessage with the mouse message in lParam. Returns
    // false for other messages, which are left to the default handling.
    bool HandleTrayMessage(unsigned message, long lParam);

    // True while the icon has been added to the notification area and not removed since.
    bool Shown() const { return shown_; }
    TrayShell& shell() const { return *shell_; }

private:
    void UpdateNotifyIcon(unsigned flags);
    NotifyIconData Record(unsigned flags) const;

    std::unique_ptr<TrayShell> shell_;
    QIcon icon_;
    bool enabled_ = false;
    bool shown_ = false;
    QString hint_;
    QPointer<QMenu> popupMenu_;
    bool autoShow_ = true;
    unsigned tag_ = 0;
};

} // namespace vantrel
