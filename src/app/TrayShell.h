#pragma once

// The notification area as the tray icon component sees it: one call that adds, modifies or
// removes an icon, and the mouse messages the shell reports back for it. QtTrayShell puts the icon
// into the desktop's tray through QSystemTrayIcon; tests put a recording shell in its place.

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>

class QMenu;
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

    // Shell_NotifyIcon: the shell's answer, which the component ignores.
    virtual bool notify(NotifyCommand command, const NotifyIconData& data) = 0;

    // The mouse position on the screen (GetCursorPos).
    virtual QPoint cursorPos() const;
    // Brings the menu's owner to the foreground and pops the menu up at pos.
    virtual void popupMenu(QMenu* menu, const QPoint& pos);

    // Where the shell delivers its callback messages (message number, lParam): the component's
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

// The desktop's notification area through QSystemTrayIcon. Activations become the shell's mouse
// messages: Trigger -> left button down, DoubleClick -> left double click, Context -> right button
// down, MiddleClick -> middle button down. Where the desktop has no tray, it refuses the icon and
// the agent runs on without one; on a display it keeps the icon's record and looks for a tray every
// two seconds (a session's autostart often runs before its panel), adding the icon once one appears.
class QtTrayShell : public QObject, public TrayShell
{
    Q_OBJECT

public:
    explicit QtTrayShell(QObject* parent = nullptr);
    ~QtTrayShell() override;

    bool notify(NotifyCommand command, const NotifyIconData& data) override;

    static bool Available();
    // The mouse message an activation stands for; 0 for none.
    static long MessageForActivation(int reason);
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }

    // For tests: how availability is checked, and how often it is looked for while missing (also
    // without a display).
    void setAvailabilityCheck(std::function<bool()> check, int watchIntervalMs);

private:
    bool AddIcon(const NotifyIconData& data);
    void WatchForTray();

    QSystemTrayIcon* trayIcon_ = nullptr;
    std::function<bool()> available_;
    bool watchWithoutDisplay_ = false;
    int watchIntervalMs_ = 2000;
    QTimer* watch_ = nullptr;
    // The icon the shell was asked to show while there was no tray.
    std::optional<NotifyIconData> pending_;
};

} // namespace vantrel
