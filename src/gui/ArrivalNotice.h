#pragma once

// The arrival notice: a small borderless box in the bottom-right corner of the primary screen's
// available area (clear of the desktop's panels) that rolls
// into view from its bottom edge, blinks its outline blue and white and closes itself after six
// seconds. One window, created hidden at start-up and reused for every imported ficha.

#include <QColor>
#include <QIcon>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace vantrel
{

class ArrivalNotice : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 188;
    static constexpr int kHeight = 59;
    // From the right and bottom edges of the primary screen's available area.
    static constexpr int kRightMargin = 3;
    static constexpr int kBottomMargin = 3;
    static constexpr int kOutlineWidth = 2;
    static constexpr QRect kIconBox{4, 4, 32, 48};
    static constexpr QRect kTextBox{41, 17, 140, 18};
    static constexpr int kTextPixelSize = 15;
    static constexpr int kLifeIntervalMs = 6000;
    static constexpr int kBlinkIntervalMs = 250;
    static constexpr int kRollDurationMs = 1000;
    static constexpr const char* kText = "Chegou Processo";
    static constexpr const char* kIconResource = ":/icons/notice.png";

    // Durations, replaceable so that tests need not wait six seconds.
    struct Timing
    {
        int lifeMs = kLifeIntervalMs;
        int blinkMs = kBlinkIntervalMs;
        int rollMs = kRollDurationMs;
    };

    explicit ArrivalNotice(QWidget* parent = nullptr);

    // Places the notice in the corner of the primary screen's available area, shows it, and rolls it
    // into view from its bottom edge; returns when the roll has ended (about one second). It never
    // goes over a popup menu the operator has open (the tray icon's menu).
    void ShowArrival();

    void setPicture(const QIcon& picture);
    QIcon picture() const { return picture_; }
    // The picture used when no icon resource is built in: a closed envelope.
    static QIcon DefaultPicture();

    void setTiming(const Timing& timing);
    Timing timing() const { return timing_; }
    // The primary screen's available area (the screen less the panels the desktop reserves) in
    // desktop coordinates: its origin need not be (0, 0) when several monitors make up the
    // desktop or a panel stands at the top or the left. Replaceable for tests.
    void setScreenGeometrySource(std::function<QRect()> source);
    // An available area of this size at the desktop's origin.
    void setScreenSizeSource(std::function<QSize()> source);
    QPoint noticePosition() const;

    QColor outlineColor() const { return outline_; }
    bool lifeTimerActive() const { return lifeTimer_.isActive(); }
    bool blinkTimerActive() const { return blinkTimer_.isActive(); }
    int lifeTimerRemainingMs() const { return lifeTimer_.remainingTime(); }
    bool isRolling() const { return rolling_; }

    // Switches the life and blink timers on (one already on keeps its interval), as at every showing.
    void StartTimers();
    // The outline turns from blue to white or back.
    void Blink();
    // The notice's life is over: it closes.
    void Expire();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void RollIn();
    // On top of every window but an open popup menu.
    void RaiseBelowPopup();
    void OnBlinkTimeout();
    void OnLifeTimeout();
    void DeliverDeferredTicks();

    QTimer lifeTimer_;
    QTimer blinkTimer_;
    QColor outline_ = Qt::black;
    QIcon picture_;
    Timing timing_;
    std::function<QRect()> screenGeometry_;
    // While the roll runs, the thread stands still for the agent's other work; ticks that fall due
    // then are held and delivered once afterwards, as timer messages queued behind a blocking call.
    bool rolling_ = false;
    bool blinkTickPending_ = false;
    bool lifeTickPending_ = false;
};

} // namespace vantrel
