#pragma once

// How a capture of the arrival notice's rectangle is judged, wherever the screen was read back
// (Xvfb, or a Wayland compositor's output): the face rolls in from the bottom over the desktop.

#include <QColor>
#include <QImage>
#include <QRect>
#include <cstdlib>
#include <functional>

namespace vantrel::test
{

constexpr int kNoticeWidth = 188;
constexpr int kNoticeHeight = 59;
constexpr int kOutline = 2;
constexpr QRect kTextBox{41, 17, 140, 18};
constexpr QRect kIconBox{4, 4, 32, 48};
// Where the notice stands from the bottom-right corner of a screen without a panel (the work area is
// the whole screen): its own size and its margins.
constexpr int kNoticeFromRight = kNoticeWidth + 3;
constexpr int kNoticeFromBottom = kNoticeHeight + 3;

inline QRect NoticeRect(QSize screen)
{
    return {screen.width() - kNoticeFromRight, screen.height() - kNoticeFromBottom, kNoticeWidth, kNoticeHeight};
}

inline bool IsWhite(QRgb p)
{
    return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240;
}
inline bool IsBlack(QRgb p)
{
    return qRed(p) < 16 && qGreen(p) < 16 && qBlue(p) < 16;
}
// The words' navy (0, 0, 128), anti-aliased against white.
inline bool IsNavyInk(QRgb p)
{
    return qBlue(p) > qRed(p) + 40 && qBlue(p) > qGreen(p) + 40;
}

// A desktop of one plain colour, as read back (a few steps of rounding either way).
inline std::function<bool(QRgb)> PlainDesktop(QRgb colour)
{
    return [colour](QRgb p) {
        return std::abs(qRed(p) - qRed(colour)) <= 4 && std::abs(qGreen(p) - qGreen(colour)) <= 4 &&
               std::abs(qBlue(p) - qBlue(colour)) <= 4;
    };
}

// What one capture of the notice shows.
struct NoticeView
{
    int faceRows = 0;         // rows of the face (inside the outline), counted from the bottom up
    bool anchored = true;     // every face row lies below every row that is not face
    bool desktopAbove = true; // every row that is not face is the bare desktop
    int inkPixels = 0;        // navy pixels in the words' box
    int iconPixels = 0;       // pixels in the icon box that are neither white nor black

    bool drawn() const { return anchored && faceRows >= 3; }
    bool whole() const
    {
        return anchored && faceRows == kNoticeHeight - 2 * kOutline && inkPixels > 40 && iconPixels > 20;
    }
    bool gone() const { return faceRows == 0; }
};

// isDesktopAt: whether the pixel at (x, y) of the capture is the bare desktop's.
inline NoticeView LookAgainst(const QImage& image, const std::function<bool(QRgb, int, int)>& isDesktopAt);

// isDesktop: a pixel of the bare desktop where no window is (Xvfb's root is black).
inline NoticeView Look(const QImage& image, const std::function<bool(QRgb)>& isDesktop = IsBlack)
{
    return LookAgainst(image, [&](QRgb p, int, int) { return isDesktop(p); });
}

// bare: the same rectangle captured before any notice, a desktop of any pattern (mutter paints one).
inline NoticeView Look(const QImage& image, const QImage& bare)
{
    return LookAgainst(image, [&](QRgb p, int x, int y) {
        const QRgb b = bare.pixel(x, y);
        return std::abs(qRed(p) - qRed(b)) <= 4 && std::abs(qGreen(p) - qGreen(b)) <= 4 &&
               std::abs(qBlue(p) - qBlue(b)) <= 4;
    });
}

inline NoticeView LookAgainst(const QImage& image, const std::function<bool(QRgb, int, int)>& isDesktopAt)
{
    NoticeView view;
    const int inner = kNoticeWidth - 2 * kOutline;
    bool seenNonFace = false;
    for (int y = kNoticeHeight - kOutline - 1; y >= kOutline; --y) {
        int white = 0;
        int black = 0;
        int desktop = 0;
        for (int x = kOutline; x < kNoticeWidth - kOutline; ++x) {
            const QRgb p = image.pixel(x, y);
            white += IsWhite(p) ? 1 : 0;
            black += IsBlack(p) ? 1 : 0;
            desktop += isDesktopAt(p, x, y) ? 1 : 0;
        }
        // A face row is white, navy words and the icon, never mostly black.
        const bool face = white * 4 >= inner && black * 10 < inner;
        if (face) {
            if (seenNonFace)
                view.anchored = false;
            else
                ++view.faceRows;
        } else {
            seenNonFace = true;
            if (desktop * 10 < inner * 9)
                view.desktopAbove = false;
        }
    }
    for (int y = kTextBox.top(); y <= kTextBox.bottom(); ++y)
        for (int x = kTextBox.left(); x <= kTextBox.right(); ++x)
            view.inkPixels += IsNavyInk(image.pixel(x, y)) ? 1 : 0;
    for (int y = kIconBox.top(); y <= kIconBox.bottom(); ++y)
        for (int x = kIconBox.left(); x <= kIconBox.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            view.iconPixels += !IsWhite(p) && !IsBlack(p) ? 1 : 0;
        }
    return view;
}

// The rows [first, last) of two captures agree inside the outline, pixel for pixel.
inline bool SameRows(const QImage& a, const QImage& b, int first, int last)
{
    for (int y = first; y < last; ++y)
        for (int x = kOutline; x < kNoticeWidth - kOutline; ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

} // namespace vantrel::test
