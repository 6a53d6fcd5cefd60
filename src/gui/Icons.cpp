/*
 * Paints the pictures with QPainter in a 16-unit square that is scaled to the wanted pixel size,
 * so one set of coordinates serves each size. The functions return fresh pixmaps and keep no
 * cache. QPixmap needs a running QGuiApplication, so they can be called only once one exists.
 * WriteIconFiles() saves the same drawings as PNG files, while InitResources() registers the
 * built-in ones and is independent of the painting.
 */
#include "gui/Icons.h"

#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

// Q_INIT_RESOURCE declares an external function and so cannot be used inside a namespace; this
// wrapper therefore stands outside vantrel::icons.
static void InitVantrelResources()
{
    Q_INIT_RESOURCE(vantrel);
}

namespace vantrel::icons
{

namespace
{

constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128};
const QColor kBlueDark(0, 90, 190);
const QColor kBlueLight(0, 128, 255);
const QColor kGreen(34, 160, 60);
const QColor kRed(205, 40, 40);

// The fill matters: a new pixmap's contents are undefined, and the drawings do not cover the
// corners.
QPixmap Blank(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Painting in a 16-unit square, scaled to the pixmap's size.
void Begin16(QPainter& painter, int size)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // At 32 pixels one unit becomes 2 pixels, and pen widths grow with it: 0.6 is drawn 1.2 wide.
    painter.scale(size / 16.0, size / 16.0);
}

} // namespace

void InitResources()
{
    // A local static is initialised once, even with several threads, so later calls do nothing.
    static const bool done = [] {
        InitVantrelResources();
        return true;
    }();
    (void)done;
}

QPixmap ApplicationPixmap(int size)
{
    QPixmap pixmap = Blank(size);
    QPainter painter(&pixmap);
    Begin16(painter, size);
    // A blue tile with a white V, and a yellow plate strip: a vehicle's registration.
    QLinearGradient tile(0, 0, 0, 16);
    tile.setColorAt(0, kBlueLight);
    tile.setColorAt(1, kBlueDark);
    painter.setPen(QPen(QColor(0, 60, 140), 0.6));
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    QPen stroke(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(stroke);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(3.6, 3.2), QPointF(8, 10.2), QPointF(12.4, 3.2)}));
    painter.setPen(QPen(QColor(120, 90, 0), 0.5));
    painter.setBrush(QColor(255, 214, 0));
    painter.drawRoundedRect(QRectF(3.5, 11.6, 9, 2.8), 0.8, 0.8);
    return pixmap;
}

QIcon Application()
{
    QIcon icon;
    // Each size is painted anew instead of being scaled from another, which keeps the edges sharp.
    for (int size : kIconSizes) {
        icon.addPixmap(ApplicationPixmap(size));
    }
    return icon;
}

std::array<QPixmap, 2> MenuImages()
{
    std::array<QPixmap, 2> images{Blank(kMenuImageSize), Blank(kMenuImageSize)};
    {
        // The block ends this painter before its image is returned.
        QPainter painter(&images[0]);
        Begin16(painter, kMenuImageSize);
        painter.setPen(QPen(QColor(60, 60, 60), 1));
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(1.5, 2.5, 13, 11));
        painter.fillRect(QRectF(2, 3, 12, 2.5), kBlueLight);
        painter.setPen(QPen(QColor(128, 0, 0), 1));
        for (double y : {7.5, 9.5, 11.5}) {
            // The last line stops at 9.5 instead of 12.5, like the end of a paragraph. Comparing
            // with == is exact here because y comes from the same literal.
            painter.drawLine(QPointF(3.5, y), QPointF(y == 11.5 ? 9.5 : 12.5, y));
        }
    }
    {
        QPainter painter(&images[1]);
        Begin16(painter, kMenuImageSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kRed);
        painter.drawEllipse(QRectF(1, 1, 14, 14));
        QPen white(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(white);
        painter.setBrush(Qt::NoBrush);
        // Starts at 120 degrees and runs 300 counter-clockwise to 60, in Qt's sixteenths of a
        // degree. That leaves a gap of 60 degrees at the top, where the upright stroke goes.
        painter.drawArc(QRectF(4.5, 4.5, 7, 7), 120 * 16, 300 * 16);
        painter.drawLine(QPointF(8, 3.6), QPointF(8, 8));
    }
    return images;
}

QPixmap Notice(int size)
{
    QPixmap pixmap = Blank(size);
    QPainter painter(&pixmap);
    Begin16(painter, size);
    // A page with a folded corner ...
    QPainterPath page;
    page.moveTo(2.5, 1.5);
    page.lineTo(9.5, 1.5);
    page.lineTo(12.5, 4.5);
    page.lineTo(12.5, 14.5);
    page.lineTo(2.5, 14.5);
    page.closeSubpath();
    painter.setPen(QPen(QColor(90, 90, 90), 0.7));
    painter.setBrush(Qt::white);
    painter.drawPath(page);
    painter.setBrush(QColor(220, 220, 220));
    painter.drawPolygon(QPolygonF({QPointF(9.5, 1.5), QPointF(9.5, 4.5), QPointF(12.5, 4.5)}));
    painter.setPen(QPen(QColor(0, 90, 190), 0.8));
    for (double y : {6.0, 8.0, 10.0}) {
        painter.drawLine(QPointF(4, y), QPointF(10.5, y));
    }
    // ... and a green tick: the ficha has arrived.
    painter.setPen(QPen(Qt::white, 0.6));
    painter.setBrush(kGreen);
    // Painted after the page so that it covers the lower right corner; the white outline sets it
    // off from the page.
    painter.drawEllipse(QRectF(8.2, 8.7, 7.3, 7.3));
    painter.setPen(QPen(Qt::white, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({QPointF(9.9, 12.4), QPointF(11.4, 13.9), QPointF(13.9, 10.7)}));
    return pixmap;
}

// Stops at the first file that fails, leaving those already written in place. The folder must
// exist, as saving does not create it, and the .png suffix selects the format.
bool WriteIconFiles(const QString& folder)
{
    const QDir dir(folder);
    const std::array<QPixmap, 2> menu = MenuImages();
    constexpr int kApplicationFileSize = 64;
    return ApplicationPixmap(kApplicationFileSize).save(dir.filePath(QStringLiteral("app.png"))) &&
           Notice().save(dir.filePath(QStringLiteral("notice.png"))) &&
           menu[0].save(dir.filePath(QStringLiteral("detalhes.png"))) &&
           menu[1].save(dir.filePath(QStringLiteral("sair.png")));
}

} // namespace vantrel::icons
