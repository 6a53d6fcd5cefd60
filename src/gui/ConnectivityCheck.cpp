/*
 * Draws a small fixed-size dialog and runs it from timers and signals until it ends the
 * application. The first show starts the attempts object and the animation. The attempts object
 * reports back through three signals, which change the message line, start the closing delay or
 * bring up the information panel. The close timers and the "&Ok" button lead to Terminate(), which
 * runs its body once and ends the modal loop. The animation's position is kept per process, not
 * per window, and the squares are moved relative to where they stand.
 */
#include "gui/ConnectivityCheck.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

namespace vantrel
{

namespace
{

// The square the next animation step highlights, from 1 to kSquareCount. It has file scope, so it
// outlives the window.
int gHighlightedSquare = 1;

// A square grows around its centre when highlighted: (25 - 17) / 2 = 4, so its top goes from 56 to
// 52 and its left edge moves by kHighlightShift. Changing one size means changing the tops and the
// shift with it.
constexpr int kSquareTop = 56;
constexpr int kSquareSize = 17;
constexpr int kHighlightedTop = 52;
constexpr int kHighlightedSize = 25;
constexpr int kHighlightShift = 4;
// Plain squares stand 28 pixels apart. The seventh is at 228 rather than 232 because it is built
// highlighted, already shifted 4 to the left.
constexpr int kSquareLefts[ConnectivityCheck::kSquareCount] = {64, 92, 120, 148, 176, 204, 228};
constexpr int kIconSize = 32;
constexpr int kGlyphSize = 16;

// Decides from the Qt platform plugin's name whether somebody could see the window and click. An
// empty name counts as no display, and the prefix test also takes in "minimalegl".
bool NoOperator()
{
    const QString platform = QGuiApplication::platformName();
    return platform.isEmpty() || platform == QLatin1String("offscreen") ||
           platform.startsWith(QLatin1String("minimal"));
}

// Sizes the font in pixels, not points, so that the text keeps to the fixed pixel geometry
// whatever the screen's DPI.
QFont PixelFont(const char* family, int pixels, bool bold = false)
{
    QFont font(QString::fromUtf8(family));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Changes one role in a copy of the widget's palette, so its other colours stay. Without auto-fill
// a child widget would not paint the colour.
void SetBackground(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// The label is sized to its text in the font it inherits, so the parent's font has to be set
// before this is called. Plain text keeps Qt from taking the words for markup.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QPoint place)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setTextFormat(Qt::PlainText);
    label->move(place);
    label->adjustSize();
    return label;
}

QPixmap BlankPixmap(int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined until it is filled.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The workstation: a monitor on its stand.
QPixmap ComputerPicture()
{
    QPixmap pixmap = BlankPixmap(kIconSize);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(70, 70, 70), 1));
    painter.setBrush(QColor(200, 200, 200));
    // Coordinates on the half pixel let a pen one pixel wide cover whole pixels instead of
    // blurring over two.
    painter.drawRoundedRect(QRectF(2.5, 4.5, 27, 19), 2, 2);
    QLinearGradient screen(0, 7, 0, 21);
    screen.setColorAt(0, QColor(120, 190, 255));
    screen.setColorAt(1, QColor(0, 100, 210));
    painter.setPen(Qt::NoPen);
    painter.setBrush(screen);
    painter.drawRect(QRectF(5, 7, 22, 14));
    painter.setPen(QPen(QColor(70, 70, 70), 1));
    painter.setBrush(QColor(170, 170, 170));
    // The stand begins at 23.5, the lower edge of the case (4.5 + 19), and ends at 27.5, where the
    // foot begins.
    painter.drawPolygon(QPolygonF({QPointF(13, 23.5), QPointF(19, 23.5), QPointF(20.5, 27.5), QPointF(11.5, 27.5)}));
    painter.drawRect(QRectF(8.5, 27.5, 15, 2));
    return pixmap;
}

// The Internet: a globe with its meridians and parallels.
QPixmap GlobePicture()
{
    QPixmap pixmap = BlankPixmap(kIconSize);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF globe(3.5, 3.5, 25, 25);
    QRadialGradient sea(QPointF(12, 11), 18);
    sea.setColorAt(0, QColor(140, 205, 255));
    sea.setColorAt(1, QColor(0, 110, 220));
    painter.setPen(QPen(QColor(0, 70, 150), 1));
    painter.setBrush(sea);
    painter.drawEllipse(globe);
    painter.setPen(QPen(QColor(255, 255, 255, 190), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(10, 3.5, 12, 25));
    painter.drawLine(QPointF(16, 3.5), QPointF(16, 28.5));
    painter.drawLine(QPointF(3.5, 16), QPointF(28.5, 16));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. From
    // 200 degrees over 140 gives the bottom of an ellipse reaching down to y = 13; the next arc is
    // the top of one starting at y = 19, so both curves come within 3 of the equator at 16.
    painter.drawArc(QRectF(5.5, -2, 21, 15), 200 * 16, 140 * 16);
    painter.drawArc(QRectF(5.5, 19, 21, 15), 20 * 16, 140 * 16);
    return pixmap;
}

QPixmap TickGlyph()
{
    QPixmap pixmap = BlankPixmap(kGlyphSize);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 140, 40), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
    return pixmap;
}

} // namespace

// Builds the controls and wires the timers but starts nothing; showEvent() does that. The widgets,
// timers and attempts object have this window or one of its children as parent, so Qt deletes them
// with it.
ConnectivityCheck::ConnectivityCheck(std::string endpoint, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      attempts_(new ConnectivityAttempts(std::move(endpoint), this))
{
    setObjectName(QStringLiteral("connectivityCheck"));
    setWindowTitle(QString::fromUtf8(kCaption));
    setModal(true);
    setFixedSize(kClientWidth, kClientHeight);
    // Substitutions are registered for the whole process, not just for this window.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    setFont(PixelFont("MS Sans Serif", 11));
    SetBackground(this, Qt::white);
    // Only the starting value: setUnattended() can still change it, and GiveUp() reads it when the
    // attempts have failed.
    unattended_ = NoOperator();

    BuildControls();
    BuildInfoPanel();

    attemptTimer = attempts_->attemptTimer;
    // Connected before start() is ever called, because a probe may deliver its answer from within
    // the call that starts it.
    connect(attempts_, &ConnectivityAttempts::connected, this, &ConnectivityCheck::ShowConnected);
    connect(attempts_, &ConnectivityAttempts::attemptFailed, this, &ConnectivityCheck::ShowAttemptFailed);
    connect(attempts_, &ConnectivityAttempts::gaveUp, this, &ConnectivityCheck::GiveUp);
    progressTimer = new QTimer(this);
    progressTimer->setObjectName(QStringLiteral("progressTimer"));
    progressTimer->setInterval(kProgressIntervalMs);
    connect(progressTimer, &QTimer::timeout, this, &ConnectivityCheck::onProgressTimeout);
    // This timer repeats by default; Terminate() stops it at its first timeout.
    closeTimer = new QTimer(this);
    closeTimer->setObjectName(QStringLiteral("closeTimer"));
    closeTimer->setInterval(kCloseDelayMs);
    connect(closeTimer, &QTimer::timeout, this, &ConnectivityCheck::onCloseTimeout);
    unansweredTimer = new QTimer(this);
    unansweredTimer->setObjectName(QStringLiteral("unansweredTimer"));
    unansweredTimer->setSingleShot(true);
    unansweredTimer->setInterval(kUnansweredCloseMs);
    connect(unansweredTimer, &QTimer::timeout, this, &ConnectivityCheck::onCloseTimeout);
}

ConnectivityCheck::~ConnectivityCheck() = default;

// Places the computer on the left, the globe on the right and the squares between them. The
// information panel has to be built after these controls, since later siblings lie on top.
void ConnectivityCheck::BuildControls()
{
    computerImage = new QLabel(this);
    computerImage->setObjectName(QStringLiteral("computerImage"));
    computerImage->setGeometry(16, 48, kIconSize, kIconSize);
    computerImage->setAlignment(Qt::AlignCenter);
    computerImage->setPixmap(ComputerPicture());
    globeImage = new QLabel(this);
    globeImage->setObjectName(QStringLiteral("globeImage"));
    globeImage->setGeometry(264, 48, kIconSize, kIconSize);
    globeImage->setAlignment(Qt::AlignCenter);
    globeImage->setPixmap(GlobePicture());

    for (int i = 0; i < kSquareCount; ++i) {
        auto* square = new QFrame(this);
        // onProgressTimeout() finds the squares by these names, numbered from 1. With another name
        // a square would simply be passed over and stand still.
        square->setObjectName(QStringLiteral("square%1").arg(i + 1));
        square->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        square->setLineWidth(1);
        // The last square starts highlighted because the first step, with the counter at 1, takes
        // square 7 as the one to put back.
        const bool highlighted = i == kSquareCount - 1;
        const int size = highlighted ? kHighlightedSize : kSquareSize;
        square->setGeometry(kSquareLefts[i], highlighted ? kHighlightedTop : kSquareTop, size, size);
        SetBackground(square, FromBgr(highlighted ? kHighlightedColour : kSquareColour));
        squares[static_cast<size_t>(i)] = square;
    }

    messageLabel = new QLabel(QString::fromUtf8(kCheckingText), this);
    messageLabel->setObjectName(QStringLiteral("messageLabel"));
    messageLabel->setGeometry(16, 92, 281, 14);
    messageLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    messageLabel->setFont(PixelFont("Arial", 11));
}

// Builds the panel that GiveUp() reveals over the other controls. Its children are placed relative
// to the panel and stay hidden with it.
void ConnectivityCheck::BuildInfoPanel()
{
    infoPanel = new QFrame(this);
    infoPanel->setObjectName(QStringLiteral("infoPanel"));
    infoPanel->setGeometry(4, 4, 309, 149);
    infoPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    infoPanel->setLineWidth(1);
    // Set before the labels are made, as MakeLabel() measures them in this font.
    infoPanel->setFont(PixelFont("Arial", 11));
    SetBackground(infoPanel, Qt::white);

    constexpr int kTitleHeight = 16;
    infoTitle = new QLabel(QString::fromUtf8(kInfoTitle), infoPanel);
    infoTitle->setObjectName(QStringLiteral("infoTitle"));
    // One pixel is left free on each side so that the title does not cover the panel's frame.
    infoTitle->setGeometry(1, 1, infoPanel->width() - 2, kTitleHeight);
    infoTitle->setAlignment(Qt::AlignCenter);
    infoTitle->setFont(PixelFont("Arial", 11, true));
    SetBackground(infoTitle, FromBgr(kHighlightedColour));
    // Read again after SetBackground(), so that setting the text colour keeps the blue background.
    QPalette titlePalette = infoTitle->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::white);
    infoTitle->setPalette(titlePalette);

    infoLine1 = MakeLabel(infoPanel, "infoLine1", kInfoLine1, {44, 32});
    infoLine2 = MakeLabel(infoPanel, "infoLine2", kInfoLine2, {44, 56});
    infoLine3 = MakeLabel(infoPanel, "infoLine3", kInfoLine3, {44, 80});

    okButton = new QToolButton(infoPanel);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setText(QStringLiteral("&Ok"));
    okButton->setIcon(QIcon(TickGlyph()));
    okButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    okButton->setAutoRaise(true);
    okButton->setGeometry(126, 108, 57, 33);
    connect(okButton, &QToolButton::clicked, this, &ConnectivityCheck::onOkClicked);

    infoPanel->hide();
}

// Joins the title and the three lines with ": " and spaces and adds no line break; GiveUp()
// appends that.
QString ConnectivityCheck::GiveUpText()
{
    return QString::fromUtf8(kInfoTitle) + QStringLiteral(": ") + QString::fromUtf8(kInfoLine1) + QLatin1Char(' ') +
           QString::fromUtf8(kInfoLine2) + QLatin1Char(' ') + QString::fromUtf8(kInfoLine3);
}

// Takes red from the lowest byte, then green, then blue, and ignores the bits above them. For
// example 16755027 is 0xFFA953: 0x53 gives red 83, 0xA9 green 169 and 0xFF blue 255.
QColor ConnectivityCheck::FromBgr(unsigned value)
{
    constexpr unsigned kByte = 0xFF;
    return QColor(static_cast<int>(value & kByte), static_cast<int>((value >> 8) & kByte),
                  static_cast<int>((value >> 16) & kByte));
}

// Replaces the four intervals together: a field the caller leaves alone carries its default and
// overwrites an earlier setting. A timer that is already running starts counting afresh.
void ConnectivityCheck::setIntervals(const Intervals& intervals)
{
    attempts_->setAttemptInterval(intervals.attemptMs);
    progressTimer->setInterval(intervals.progressMs);
    closeTimer->setInterval(intervals.closeMs);
    unansweredTimer->setInterval(intervals.unansweredMs);
}

int ConnectivityCheck::highlightedSquare()
{
    return gHighlightedSquare;
}

// Puts back both process-wide counters but does not move the squares of an existing window, so it
// belongs before a window is built.
void ConnectivityCheck::ResetCountersForTests()
{
    ConnectivityAttempts::ResetCounterForTests();
    gHighlightedSquare = 1;
}

// Without a parent the window is centred on the screen area left free by panels, at each show. The
// checking starts at the first show only, since a window can be shown again.
void ConnectivityCheck::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (parentWidget() == nullptr) {
        if (const QScreen* where = screen()) {
            move(where->availableGeometry().center() - QPoint(width() / 2, height() / 2));
        }
    }
    if (!activated_) {
        activated_ = true;
        startChecking();
    }
}

void ConnectivityCheck::startChecking()
{
    attempts_->start();
    progressTimer->start();
}

// Leaves the success message readable for the closing delay; the closeTimer then ends the window
// through onCloseTimeout().
void ConnectivityCheck::ShowConnected()
{
    messageLabel->setText(QString::fromUtf8(kConnectedText));
    progressTimer->stop();
    closeTimer->start();
}

void ConnectivityCheck::ShowAttemptFailed(int n)
{
    messageLabel->setText(AttemptText(n));
}

// Both branches end in Terminate(), by different timers: unattended after the short closing delay,
// otherwise after the long wait, unless "&Ok" comes first.
void ConnectivityCheck::GiveUp()
{
    // The panel tells the operator; the animation goes on beneath it.
    infoPanel->show();
    infoPanel->raise();
    if (unattended_) {
        // Written as UTF-8 bytes with an explicit length, so the accented text does not depend on
        // the locale.
        const QByteArray text = (GiveUpText() + QLatin1Char('\n')).toUtf8();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
        std::fflush(stderr);
        closeTimer->start();
    } else {
        // The operator may be away for hours; the agent must be back without a click.
        unansweredTimer->start();
    }
}

// Moves the highlight one square to the right, going from the seventh back to the first. With the
// counter at 1, square 7 shrinks and goes from 228 to 232, square 1 grows and goes from 64 to 60,
// and the counter becomes 2.
void ConnectivityCheck::onProgressTimeout()
{
    const int h = gHighlightedSquare;
    const int p = h == 1 ? kSquareCount : h - 1;
    if (auto* before = findChild<QFrame*>(QStringLiteral("square%1").arg(p))) {
        // The shift is relative: this +4 undoes the -4 the square got when it was highlighted. A
        // step left out or repeated would leave it 4 pixels off.
        before->setGeometry(before->x() + kHighlightShift, kSquareTop, kSquareSize, kSquareSize);
        SetBackground(before, FromBgr(kSquareColour));
    }
    if (auto* now = findChild<QFrame*>(QStringLiteral("square%1").arg(h))) {
        now->setGeometry(now->x() - kHighlightShift, kHighlightedTop, kHighlightedSize, kHighlightedSize);
        SetBackground(now, FromBgr(kHighlightedColour));
    }
    gHighlightedSquare = h == kSquareCount ? 1 : h + 1;
}

// Serves both closeTimer and unansweredTimer.
void ConnectivityCheck::onCloseTimeout()
{
    Terminate();
}

void ConnectivityCheck::onOkClicked()
{
    Terminate();
}

// The common way out for the timers and the button. The timers are stopped before anyone is told,
// so none of them fires while the signal's receivers or the callback run.
void ConnectivityCheck::Terminate()
{
    if (terminated_) {
        return;
    }
    // Set before the signal and the callback, so that a call coming back in from them returns at
    // once, and so that closeEvent() accepts from here on.
    terminated_ = true;
    attempts_->stop();
    progressTimer->stop();
    closeTimer->stop();
    unansweredTimer->stop();
    emit terminateRequested();
    // The callback is optional; calling an empty std::function would throw.
    if (terminate_) {
        terminate_();
    }
    // Ends the modal loop, so that whoever opened the window carries on with the ending.
    done(QDialog::Accepted);
}

// QDialog turns Escape into a call to reject(), so the empty body keeps the dialog open.
// Terminate() is unaffected because it calls done() directly.
void ConnectivityCheck::reject() {}

// Refuses a close request, such as one from the window manager, until Terminate() has set the
// flag.
void ConnectivityCheck::closeEvent(QCloseEvent* event)
{
    if (terminated_) {
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace vantrel
