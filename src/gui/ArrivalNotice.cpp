#include "gui/ArrivalNotice.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <algorithm>

namespace vantrel
{

namespace
{

const QColor kBlinkBlue(0, 0, 255);
const QColor kBlinkWhite(255, 255, 255);
const QColor kBackground(255, 255, 255);
const QColor kTextColour(0, 0, 128);
constexpr const char* kTextFamily = "Verdana";
// A frame every ~16 ms: smooth on a 60 Hz display.
constexpr int kRollFrameMs = 16;
constexpr int kPictureSize = 32;

// The desktop's panels are left out: on X11 the window manager's work area (_NET_WORKAREA), which
// a panel shrinks by the strip it reserves.
QRect PrimaryScreenGeometry()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// A popup menu the operator has open (the tray icon's): the notice stays beneath it.
QWidget* OpenPopup()
{
    return QApplication::activePopupWidget();
}

} // namespace

ArrivalNotice::ArrivalNotice(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::BypassWindowManagerHint),
      screenGeometry_(PrimaryScreenGeometry)
{
    setObjectName("arrivalNotice");
    setFixedSize(kWidth, kHeight);
    // A notice must not take the keyboard from the desk system the operator is typing in, nor
    // show in a taskbar or pager: on X11 (XWayland too) no window manager handles it at all
    // (override-redirect), it says it takes no input, and it is placed exactly where it is put.
    // Closing it must never end the agent.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_QuitOnClose, false);
    // While it rolls in, the rows not yet revealed are cut away by the window's shape; where the
    // shape is not honoured (XWayland: the compositor shows the whole buffer), they are
    // transparent instead, so both ways the desktop shows through above the revealed strip.
    setAttribute(Qt::WA_TranslucentBackground);

    QFont font(kTextFamily);
    font.setBold(true);
    font.setPixelSize(kTextPixelSize);
    setFont(font);

    picture_ = QFile::exists(kIconResource) ? QIcon(kIconResource) : DefaultPicture();

    lifeTimer_.setObjectName("lifeTimer");
    blinkTimer_.setObjectName("blinkTimer");
    // Even blinks: a coarse timer may stretch an interval by up to 5%.
    lifeTimer_.setTimerType(Qt::PreciseTimer);
    blinkTimer_.setTimerType(Qt::PreciseTimer);
    lifeTimer_.setInterval(timing_.lifeMs);
    blinkTimer_.setInterval(timing_.blinkMs);
    connect(&lifeTimer_, &QTimer::timeout, this, &ArrivalNotice::OnLifeTimeout);
    connect(&blinkTimer_, &QTimer::timeout, this, &ArrivalNotice::OnBlinkTimeout);
}

void ArrivalNotice::setPicture(const QIcon& picture)
{
    picture_ = picture;
    update();
}

QIcon ArrivalNotice::DefaultPicture()
{
    QPixmap pixmap(kPictureSize, kPictureSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(2.5, 7.5, 27, 18);
    p.setPen(QPen(QColor(0, 0, 128), 1.5));
    p.setBrush(QColor(255, 244, 200));
    p.drawRect(body);
    // The flap.
    QPainterPath flap;
    flap.moveTo(body.topLeft());
    flap.lineTo(body.center().x(), body.top() + body.height() * 0.6);
    flap.lineTo(body.topRight());
    p.setBrush(QColor(255, 232, 150));
    p.drawPath(flap);
    p.end();
    return QIcon(pixmap);
}

void ArrivalNotice::setTiming(const Timing& timing)
{
    timing_ = timing;
    // QTimer::setInterval restarts an active timer; an interval change applies from the next start.
    if (!lifeTimer_.isActive())
        lifeTimer_.setInterval(timing_.lifeMs);
    if (!blinkTimer_.isActive())
        blinkTimer_.setInterval(timing_.blinkMs);
}

void ArrivalNotice::setScreenGeometrySource(std::function<QRect()> source)
{
    screenGeometry_ = source ? std::move(source) : std::function<QRect()>(PrimaryScreenGeometry);
}

void ArrivalNotice::setScreenSizeSource(std::function<QSize()> source)
{
    if (!source) {
        setScreenGeometrySource(nullptr);
        return;
    }
    setScreenGeometrySource([source = std::move(source)] { return QRect(QPoint(0, 0), source()); });
}

QPoint ArrivalNotice::noticePosition() const
{
    // The corner of the primary monitor's available area, wherever that monitor stands in the desktop.
    const QRect screen = screenGeometry_();
    return screen.topLeft() + QPoint(screen.width() - kWidth - kRightMargin, screen.height() - kHeight - kBottomMargin);
}

void ArrivalNotice::ShowArrival()
{
    move(noticePosition());
    show();
    RaiseBelowPopup();
    hide();
    RollIn();
    // Show once more, so that the window counts as shown through the ordinary way (it is on screen already).
    show();
    RaiseBelowPopup();
    StartTimers();
    DeliverDeferredTicks();
}

void ArrivalNotice::RaiseBelowPopup()
{
    // A window that is mapped goes on top of the others: over an open menu, the menu goes back on top.
    if (QWidget* popup = OpenPopup())
        popup->raise();
    else
        raise();
}

// Reveals the window from its bottom edge upwards: the content stays in place and a growing strip
// of it, anchored at the bottom, becomes visible. The caller waits until the roll has ended.
void ArrivalNotice::RollIn()
{
    const int duration = timing_.rollMs;
    rolling_ = true;
    if (duration > 0) {
        const auto revealedMask = [this](int visibleRows) {
            visibleRows = std::clamp(visibleRows, 1, height());
            return QRegion(0, height() - visibleRows, width(), visibleRows);
        };
        setMask(revealedMask(1));
        show();
        RaiseBelowPopup();

        QEventLoop loop;
        QElapsedTimer clock;
        QTimer frames;
        frames.setInterval(kRollFrameMs);
        connect(&frames, &QTimer::timeout, &loop, [&] {
            const qint64 elapsed = clock.elapsed();
            if (elapsed >= duration) {
                loop.quit();
                return;
            }
            setMask(revealedMask(static_cast<int>((height() * elapsed + duration - 1) / duration)));
            // Painted now, not merely scheduled: on a real display the newly revealed rows would
            // otherwise show whatever lay beneath them until a later pass of the event loop.
            repaint();
        });
        clock.start();
        frames.start();
        // The operator's clicks wait until the roll has ended, as they would behind a blocking call.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        frames.stop();
        clearMask();
    } else {
        show();
        RaiseBelowPopup();
    }
    // The face must be on screen before the poll cycle takes the thread back: nothing paints it
    // again until the cycle ends, and the notice stays in view meanwhile.
    repaint();
    rolling_ = false;
}

void ArrivalNotice::DeliverDeferredTicks()
{
    // Delivered by the event loop that runs next, never from inside this call.
    if (blinkTickPending_) {
        blinkTickPending_ = false;
        QTimer::singleShot(0, this, &ArrivalNotice::OnBlinkTimeout);
    }
    if (lifeTickPending_) {
        lifeTickPending_ = false;
        QTimer::singleShot(0, this, &ArrivalNotice::OnLifeTimeout);
    }
}

void ArrivalNotice::OnBlinkTimeout()
{
    // A held tick of a timer switched off since is void.
    if (!blinkTimer_.isActive())
        return;
    if (rolling_) {
        blinkTickPending_ = true;
        return;
    }
    Blink();
}

void ArrivalNotice::OnLifeTimeout()
{
    if (!lifeTimer_.isActive())
        return;
    if (rolling_) {
        lifeTickPending_ = true;
        return;
    }
    Expire();
}

void ArrivalNotice::StartTimers()
{
    // Switching on a timer that is on already must not restart its interval.
    if (!lifeTimer_.isActive()) {
        lifeTimer_.setInterval(timing_.lifeMs);
        lifeTimer_.start();
    }
    if (!blinkTimer_.isActive()) {
        blinkTimer_.setInterval(timing_.blinkMs);
        blinkTimer_.start();
    }
}

void ArrivalNotice::Blink()
{
    outline_ = outline_ == kBlinkBlue ? kBlinkWhite : kBlinkBlue;
    // No window manager keeps an override-redirect window above the others: a window raised since
    // (the desk program, clicked) would cover the notice until it goes. A menu the operator has
    // opened stays above it.
    if (isVisible())
        RaiseBelowPopup();
    update();
}

void ArrivalNotice::Expire()
{
    lifeTimer_.stop();
    close();
}

void ArrivalNotice::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The roll's own showing is not a showing of the window; the one after it is.
    if (!rolling_)
        StartTimers();
}

void ArrivalNotice::closeEvent(QCloseEvent* event)
{
    blinkTimer_.stop();
    event->accept();
}

void ArrivalNotice::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Only the revealed rows (all of them once the roll has ended) are drawn; the rest is clear.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setClipRegion(mask().isEmpty() ? QRegion(rect()) : mask());
    // The frame: a 2-pixel outline inside the window's edge, filled white.
    p.fillRect(rect(), outline_);
    const QRect inside = rect().adjusted(kOutlineWidth, kOutlineWidth, -kOutlineWidth, -kOutlineWidth);
    p.fillRect(inside, kBackground);

    picture_.paint(&p, kIconBox, Qt::AlignCenter);

    // Where Verdana is missing, the substitute face may run a few pixels wider than the box: the
    // words may then pass the box's edge, but never over the outline.
    p.setClipRect(inside, Qt::IntersectClip);
    p.setFont(font());
    p.setPen(kTextColour);
    p.drawText(kTextBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
               QString::fromLatin1(kText));
}

} // namespace vantrel
