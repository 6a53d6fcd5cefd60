#pragma once

// The tray icon: puts one icon into the notification area, keeps its picture and tooltip up to date,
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

class TrayIcon : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(TrayIcon* sender)>;

    // owner destroys the icon; shell defaults to the desktop's notification area.
    explicit TrayIcon(QObject* owner = nullptr, std::unique_ptr<TrayShell> shell = nullptr);
    ~TrayIcon() override;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // The picture in the notification area; the icon keeps its own copy. Passing the
    // icon's own image (icon() itself) changes nothing.
    const QIcon& icon() const { return icon_; }
    void setIcon(const QIcon& icon);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

    const QString& toolTip() const { return toolTip_; }
    void setToolTip(const QString& toolTip);

    // Not owned. A notification area that draws the menu itself is given it as well.
    QMenu* popupMenu() const { return popupMenu_; }
    void setPopupMenu(QMenu* menu);

    // On: a double click triggers the menu's first entry, and the menu pops up with that entry
    // as its default.
    bool autoShow() const { return autoShow_; }
    void setAutoShow(bool autoShow) { autoShow_ = autoShow; }

    // The identifier of the icon in the shell record.
    unsigned id() const { return id_; }
    void setId(unsigned id) { id_ = id; }

    // Called as the shell reports the mouse on the icon.
    Handler onClicked;       // left button pressed
    Handler onDoubleClicked; // left button double click
    Handler onRightClicked;  // right button pressed
    Handler onHovered;       // the mouse moved over the icon

    // The shell's callback: message kTrayCallbackMessage with the mouse message in lParam. Returns
    // false for other messages, which are left to the default handling.
    bool HandleTrayMessage(unsigned message, long lParam);

    // True while the icon has been added to the notification area and not removed since.
    bool isShown() const { return shown_; }
    TrayShell& shell() const { return *shell_; }

private:
    void UpdateNotifyIcon(unsigned flags);
    NotifyIconData Record(unsigned flags) const;

    std::unique_ptr<TrayShell> shell_;
    QIcon icon_;
    bool enabled_ = false;
    bool shown_ = false;
    QString toolTip_;
    QPointer<QMenu> popupMenu_;
    bool autoShow_ = true;
    unsigned id_ = 0;
};

} // namespace vantrel
