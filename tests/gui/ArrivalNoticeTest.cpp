#include "gui/ArrivalNotice.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTest>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace vantrel
{
namespace
{

using Notice = ArrivalNotice;

const QColor kBlack(0, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kWhite(255, 255, 255);
// Long enough that no tick falls inside a test that does not wait for it.
constexpr int kNever = 600000;

// The offscreen platform says so each time a window is raised or masked; the widget's own state
// is what the tests check.
QtMessageHandler previousMessageHandler = nullptr;

void QuietOffscreenWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (previousMessageHandler)
        previousMessageHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// The test executable's main is GoogleTest's, so the application object is made on first use
// (and kept until the process ends).
void EnsureApplication()
{
    if (QApplication::instance())
        return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_gui";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    previousMessageHandler = qInstallMessageHandler(QuietOffscreenWarnings);
}

class ArrivalNoticeTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureApplication(); }

    void SetUp() override
    {
        notice = std::make_unique<Notice>();
        notice->setScreenSizeSource([] { return QSize(1024, 768); });
        notice->setTiming({kNever, kNever, 0});
    }

    std::unique_ptr<Notice> notice;
};

TEST_F(ArrivalNoticeTest, CreatedHiddenWithBothTimersOff)
{
    EXPECT_FALSE(notice->isVisible());
    EXPECT_FALSE(notice->lifeTimerActive());
    EXPECT_FALSE(notice->blinkTimerActive());
    EXPECT_EQ(notice->outlineColor(), kBlack);
    EXPECT_EQ(notice->size(), QSize(188, 59));
    const Qt::WindowFlags flags = notice->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
}

TEST_F(ArrivalNoticeTest, PlacedInTheCornerOfTheAvailableArea)
{
    struct Case
    {
        QRect screen;
        QPoint topLeft;
    };
    // Whole screens; a 49-pixel panel at the bottom and a 30-pixel one at the top of 1024 x 768;
    // a primary monitor to the right of a 1280-wide one, and one left of and below the desktop's
    // origin: the notice goes to that monitor's corner.
    for (const Case& c : {Case{{0, 0, 1024, 768}, {833, 706}}, Case{{0, 0, 1280, 1024}, {1089, 962}},
                          Case{{0, 0, 1920, 1080}, {1729, 1018}}, Case{{0, 0, 1024, 719}, {833, 657}},
                          Case{{0, 30, 1024, 738}, {833, 706}}, Case{{1280, 0, 1920, 1080}, {3009, 1018}},
                          Case{{-1024, 200, 1024, 768}, {-191, 906}}}) {
        notice->setScreenGeometrySource([&] { return c.screen; });
        notice->ShowArrival();
        EXPECT_EQ(notice->geometry(), QRect(c.topLeft, QSize(188, 59)))
            << c.screen.x() << "," << c.screen.y() << " " << c.screen.width() << "x" << c.screen.height();
        EXPECT_TRUE(notice->isVisible());
    }
}

TEST_F(ArrivalNoticeTest, ShowingSwitchesBothTimersOn)
{
    notice->ShowArrival();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->lifeTimerActive());
    EXPECT_TRUE(notice->blinkTimerActive());
}

TEST_F(ArrivalNoticeTest, BlinkGoesBlackBlueWhiteBlue)
{
    std::vector<QColor> seen{notice->outlineColor()};
    for (int i = 0; i < 3; ++i) {
        notice->Blink();
        seen.push_back(notice->outlineColor());
    }
    EXPECT_EQ(seen, (std::vector<QColor>{kBlack, kBlue, kWhite, kBlue}));
}

TEST_F(ArrivalNoticeTest, TheBlinkTimerBlinks)
{
    notice->setTiming({kNever, 20, 0});
    notice->ShowArrival();
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->outlineColor() == kBlue; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->outlineColor() == kWhite; }, 5000));
}

TEST_F(ArrivalNoticeTest, TheOutlineColourSurvivesFromOneShowingToTheNext)
{
    notice->ShowArrival();
    notice->Blink();
    notice->Blink();
    ASSERT_EQ(notice->outlineColor(), kWhite);
    notice->Expire();
    ASSERT_FALSE(notice->isVisible());
    notice->ShowArrival();
    EXPECT_EQ(notice->outlineColor(), kWhite);
    notice->Blink();
    EXPECT_EQ(notice->outlineColor(), kBlue);
}

TEST_F(ArrivalNoticeTest, TheLifeTimerClosesItWithoutDestroyingIt)
{
    notice->setTiming({150, 20, 0});
    QPointer<Notice> watched(notice.get());
    notice->ShowArrival();
    ASSERT_TRUE(notice->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }, 5000));
    EXPECT_FALSE(notice->lifeTimerActive());
    EXPECT_FALSE(notice->blinkTimerActive());
    ASSERT_FALSE(watched.isNull());
    // Reused for the next ficha.
    notice->ShowArrival();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->lifeTimerActive());
}

TEST_F(ArrivalNoticeTest, ClosingSwitchesTheBlinkTimerOff)
{
    notice->ShowArrival();
    notice->close();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_FALSE(notice->blinkTimerActive());
}

TEST_F(ArrivalNoticeTest, ASecondShowingDoesNotRestartTheLifeTimer)
{
    constexpr int life = 5000;
    constexpr int waited = 600;
    notice->setTiming({life, kNever, 0});
    notice->ShowArrival();
    QTest::qWait(waited);
    notice->ShowArrival();
    ASSERT_TRUE(notice->lifeTimerActive());
    // A restarted timer would have about the whole interval left.
    EXPECT_LE(notice->lifeTimerRemainingMs(), life - waited / 2);
}

TEST_F(ArrivalNoticeTest, RollsInFromTheBottomEdgeInPlace)
{
    constexpr int roll = 300;
    notice->setTiming({kNever, kNever, roll});
    struct Frame
    {
        QRect revealed;
        QPoint position;
        bool visible;
    };
    std::vector<Frame> frames;
    QTimer sampler;
    sampler.setInterval(10);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (notice->isRolling())
            frames.push_back({notice->mask().boundingRect(), notice->pos(), notice->isVisible()});
    });
    sampler.start();
    QElapsedTimer clock;
    clock.start();
    notice->ShowArrival();
    const qint64 took = clock.elapsed();
    sampler.stop();

    EXPECT_GE(took, roll); // returns only when the roll has ended
    EXPECT_FALSE(notice->isRolling());
    EXPECT_TRUE(notice->mask().isEmpty());
    EXPECT_TRUE(notice->isVisible());
    ASSERT_GE(frames.size(), 3u);
    int previousHeight = 0;
    bool partial = false;
    for (const Frame& f : frames) {
        EXPECT_TRUE(f.visible);
        EXPECT_EQ(f.position, QPoint(833, 706)); // the window does not move: no slide
        ASSERT_FALSE(f.revealed.isEmpty());
        EXPECT_EQ(f.revealed.left(), 0);
        EXPECT_EQ(f.revealed.width(), 188);
        EXPECT_EQ(f.revealed.bottom(), 58); // anchored at the bottom edge
        EXPECT_GE(f.revealed.height(), previousHeight);
        previousHeight = f.revealed.height();
        partial = partial || f.revealed.height() < 59;
    }
    EXPECT_TRUE(partial);
}

TEST_F(ArrivalNoticeTest, TicksDueDuringTheRollWaitUntilItHasEnded)
{
    // The life timer runs out while the roll is under way; the notice finishes its roll and closes
    // afterwards. The blink ticks that fell due meanwhile come as one.
    notice->setTiming({100, 30, 400});
    bool closedDuringRoll = false;
    bool blinkedDuringRoll = false;
    QTimer sampler;
    sampler.setInterval(10);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (notice->isRolling()) {
            closedDuringRoll = closedDuringRoll || !notice->isVisible();
            blinkedDuringRoll = blinkedDuringRoll || notice->outlineColor() != kBlack;
        }
    });
    sampler.start();
    notice->ShowArrival();
    sampler.stop();
    EXPECT_FALSE(closedDuringRoll);
    EXPECT_FALSE(blinkedDuringRoll);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->outlineColor(), kBlack);

    EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }, 5000));
    EXPECT_EQ(notice->outlineColor(), kBlue);
    EXPECT_FALSE(notice->blinkTimerActive());
}

int CountPixels(const QImage& image, const QRect& box, const std::function<bool(QColor)>& test)
{
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            count += test(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

TEST_F(ArrivalNoticeTest, DrawsFrameIconAndText)
{
    const QImage image = notice->grab().toImage();
    ASSERT_EQ(image.size(), QSize(188, 59));
    const auto white = [](QColor c) { return c == kWhite; };
    const auto notWhite = [](QColor c) { return c != kWhite; };
    const auto navyish = [](QColor c) { return c.blue() > c.red() + 40 && c.blue() > c.green() + 40; };

    // A 2-pixel black outline all round, white inside.
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 1), QPoint(187, 58), QPoint(186, 57), QPoint(100, 0), QPoint(100, 1),
                           QPoint(0, 30), QPoint(187, 30), QPoint(186, 25), QPoint(186, 20)})
        EXPECT_EQ(image.pixelColor(p), kBlack) << p.x() << "," << p.y();
    for (const QPoint p : {QPoint(2, 2), QPoint(185, 56), QPoint(100, 2), QPoint(2, 30)})
        EXPECT_EQ(image.pixelColor(p), kWhite) << p.x() << "," << p.y();

    // The words in navy inside their box, nothing drawn below it.
    EXPECT_GT(CountPixels(image, ArrivalNotice::kTextBox, navyish), 100);
    EXPECT_EQ(CountPixels(image, QRect(41, 40, 140, 15), notWhite), 0);
    // The picture in its box.
    EXPECT_GT(CountPixels(image, ArrivalNotice::kIconBox, notWhite), 50);

    notice->Blink();
    EXPECT_EQ(notice->grab().toImage().pixelColor(1, 1), kBlue);
    notice->Blink();
    const QImage whiteFrame = notice->grab().toImage();
    EXPECT_EQ(CountPixels(whiteFrame, QRect(0, 0, 188, 2), white), 188 * 2);
}

TEST_F(ArrivalNoticeTest, ThePictureIsCentredInItsBox)
{
    QPixmap red(16, 16);
    red.fill(Qt::red);
    notice->setPicture(QIcon(red));
    const QImage image = notice->grab().toImage();
    const auto isRed = [](QColor c) { return c == QColor(Qt::red); };
    // 16 x 16 centred in the 32 x 48 box at (4, 4): (12, 20) to (27, 35).
    EXPECT_EQ(CountPixels(image, QRect(12, 20, 16, 16), isRed), 16 * 16);
    EXPECT_EQ(CountPixels(image, ArrivalNotice::kIconBox, isRed), 16 * 16);
}

} // namespace
} // namespace vantrel
