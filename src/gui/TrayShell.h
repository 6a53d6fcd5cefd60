#pragma once

// The notification area as the tray icon sees it: one call that adds, modifies or
// removes an icon, and the mouse messages the shell reports back for it. QtTrayShell puts the icon
// into the desktop's tray through QSystemTrayIcon; tests put a recording shell in its place.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QSystemTrayIcon;
class QTimer;

namespace vantrel
{

enum class NotifyCommand
{
    Add,    // NIM_ADD
    Modify, // NIM_MODIFY
    Delete  // NIM_DELETE
};

// Which fields of the record a modification carries.
inline constexpr unsigned kNifMessage = 1;
inline constexpr unsigned kNifIcon = 2;
inline constexpr unsigned kNifTip = 4;
inline constexpr unsigned kNifAll = kNifMessage | kNifIcon | kNifTip;

// The message number under which the shell reports mouse activity on the icon (WM_USER + 512).
inline constexpr unsigned kTrayCallbackMessage = 0x600;

// Mouse messages the shell reports in the callback's lParam.
inline constexpr long kWmMouseMove = 512;
inline constexpr long kWmLButtonDown = 513;
inline constexpr long kWmLButtonUp = 514;
inline constexpr long kWmLButtonDblClk = 515;
inline constexpr long kWmRButtonDown = 516;
inline constexpr long kWmRButtonUp = 517;
inline constexpr long kWmMButtonDown = 519;

// The tooltip field holds 63 characters and a terminating zero.
inline constexpr int kMaxTipLength = 63;

struct NotifyIconData
{
    unsigned id = 0;
    unsigned flags = kNifAll;
    unsigned callbackMessage = kTrayCallbackMessage;
    QIcon icon; // null when the record carries no icon
    QString tip;
};

class TrayShell
{
public:
    virtual ~TrayShell() = default;

    // Shell_NotifyIcon: the shell's answer, which the tray icon ignores.
    virtual bool notify(NotifyCommand command, const NotifyIconData& data) = 0;

    // The mouse position on the screen (GetCursorPos).
    virtual QPoint cursorPos() const;
    // Brings the menu's owner to the foreground and pops the menu up at pos.
    virtual void popupMenu(QMenu* menu, const QPoint& pos);
    // The icon's menu, for a notification area that draws the menu itself.
    virtual void setMenu(QMenu* menu) { (void)menu; }

    // Where the shell delivers its callback messages (message number, lParam): the tray icon's
    // message handler.
    void setMessageSink(std::function<void(unsigned message, long lParam)> sink) { sink_ = std::move(sink); }
    // Told when a notification area appears after the icon was refused for want of one.
    void setAppearedSink(std::function<void()> sink) { appeared_ = std::move(sink); }

protected:
    void deliver(unsigned message, long lParam) const
    {
        if (sink_) {
            sink_(message, lParam);
        }
    }
    void announceAppeared() const
    {
        if (appeared_) {
            appeared_();
        }
    }

private:
    std::function<void(unsigned, long)> sink_;
    std::function<void()> appeared_;
};

// The two kinds of notification area on a Linux desktop. An XEmbed tray embeds the icon's own
// window and reports every press and double click; a StatusNotifierItem host (KDE Plasma, GNOME's
// AppIndicator extension and the panels built on them) draws the icon and its menu itself, reached
// over D-Bus, and reports a single primary activation for a left click: it has no double click.
enum class TrayKind
{
    XEmbed,
    StatusNotifier
};

// The desktop's notification area through QSystemTrayIcon. Activations become the shell's mouse
// messages: on an XEmbed tray Trigger -> left button down, DoubleClick -> left double click; on a
// StatusNotifierItem host Trigger, its only left click, -> left button down and left double click,
// so that it opens what a double click opens; on both Context -> right button down, MiddleClick ->
// middle button down. A StatusNotifierItem host gets the icon's menu to draw (exported over
// dbusmenu); an XEmbed tray leaves the menu to the tray icon, as before. Where the desktop has no
// tray, the icon is refused and the agent runs on without one; on a display it keeps the icon's
// record and looks for a tray every two seconds (a session's autostart often runs before its
// panel), adding the icon once one appears.
class QtTrayShell : public QObject, public TrayShell
{
    Q_OBJECT

public:
    explicit QtTrayShell(QObject* parent = nullptr);
    ~QtTrayShell() override;

    bool notify(NotifyCommand command, const NotifyIconData& data) override;
    void setMenu(QMenu* menu) override;

    static bool Available();
    // Whether a StatusNotifierItem host is registered with a StatusNotifierWatcher on the session
    // bus: what Qt asks before it puts an icon there rather than into an XEmbed tray.
    static bool StatusNotifierHostRegistered();
    // The mouse messages an activation stands for on a tray of the given kind; empty for none.
    static std::vector<long> MessagesForActivation(int reason, TrayKind kind);
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    // The kind of tray the icon went into (meaningful once trayIcon() exists).
    TrayKind kind() const { return kind_; }

    // For tests: how availability is checked, and how often it is looked for while missing (also
    // without a display).
    void setAvailabilityCheck(std::function<bool()> check, int watchIntervalMs);
    // For tests: how the kind of tray is told when the icon is added.
    void setStatusNotifierCheck(std::function<bool()> check) { statusNotifier_ = std::move(check); }

private:
    bool AddIcon(const NotifyIconData& data);
    void WatchForTray();

    QSystemTrayIcon* trayIcon_ = nullptr;
    TrayKind kind_ = TrayKind::XEmbed;
    QPointer<QMenu> menu_;
    std::function<bool()> available_;
    std::function<bool()> statusNotifier_;
    bool watchWithoutDisplay_ = false;
    int watchIntervalMs_ = 2000;
    QTimer* watch_ = nullptr;
    // The icon the shell was asked to show while there was no tray.
    std::optional<NotifyIconData> pending_;
};

} // namespace vantrel
