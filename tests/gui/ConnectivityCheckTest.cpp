/*
 * Drives a ConnectivityCheck window from opening to end and checks what the operator sees and when
 * the agent is told to terminate. The fixture puts a scripted result in place of the real
 * connection attempt and counts terminations, so outcomes depend on the window's timers alone; the
 * last test makes real connections on loopback instead. Showing the window starts the attempt and
 * progress timers. A success leads to the close timer, and a third failure to the information
 * panel or, unattended, straight to the end. The attempt number and the highlighted square are
 * static state shared by the windows of the process, so the tests reset them before and after use.
 */
#include "gui/ConnectivityCheck.h"

#include "GuiEnvironment.h"
#include "support/SilentHost.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace vantrel
{
namespace
{

// Attempts every 40 ms and a step of the squares every 10 ms let a run of three failures finish in
// about 120 ms. unansweredMs is not set by these three values, so a panel shown under kFast stays
// up while the tests look at it.
constexpr ConnectivityCheck::Intervals kFast{40, 10, 60};

// Holds one attended window whose connection attempts and termination are callbacks into the
// fixture. A test sets succeedAt before show() to choose which attempt succeeds, then pumps the
// event loop and reads attempts, lines and terminations.
class ConnectivityCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counters must be reset before the window exists, because they outlive the windows of
        // earlier tests and a run would otherwise begin at a later attempt.
        ConnectivityCheck::ResetCountersForTests();
        window = std::make_unique<ConnectivityCheck>("http://servico.exemplo/transacao.php");
        window->setIntervals(kFast);
        window->setUnattended(false);
        window->setConnectionAttempt([this] {
            ++attempts;
            // The label is read before the verdict is returned, so an entry holds the text left by
            // the previous attempt: the first one sees the opening message, the second "Tentativa
            // 1 de 3.".
            lines.push_back(window->messageLabel->text());
            // attempts has already been raised, so it is at least 1 here. A succeedAt of 0
            // therefore never matches, and a succeedAt of 2 gives false, then true.
            return attempts == succeedAt;
        });
        window->setTerminate([this] { ++terminations; });
    }
    void TearDown() override { ConnectivityCheck::ResetCountersForTests(); }

    std::unique_ptr<ConnectivityCheck> window;
    int attempts = 0;
    int succeedAt = 0; // never
    int terminations = 0;
    std::vector<QString> lines; // messageLabel as each attempt began
};

// The window is never shown here: the test reads properties set by construction, and the idle
// timers at the end prove that building the window starts nothing.
TEST_F(ConnectivityCheckTest, WindowAsDesigned)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantrel"));
    EXPECT_EQ(window->size(), QSize(312, 153));
    EXPECT_TRUE(window->windowFlags() & Qt::Tool);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(window->font().family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(window->font().pixelSize(), 11);
    EXPECT_EQ(window->computerImage->geometry(), QRect(16, 48, 32, 32));
    EXPECT_EQ(window->globeImage->geometry(), QRect(264, 48, 32, 32));
    EXPECT_FALSE(window->computerImage->pixmap().isNull());
    EXPECT_EQ(window->messageLabel->geometry(), QRect(16, 92, 281, 14));
    EXPECT_EQ(window->messageLabel->text(), QStringLiteral("Verificando conexão com a Internet..."));
    EXPECT_EQ(window->infoPanel->geometry(), QRect(4, 4, 309, 149));
    // isHidden() asks about the panel's own flag. isVisible() would be false for a child of an
    // unshown window in any case and would prove nothing.
    EXPECT_TRUE(window->infoPanel->isHidden());
    EXPECT_EQ(window->infoTitle->text(), QStringLiteral("Informação"));
    EXPECT_EQ(window->infoTitle->palette().color(QPalette::Window), QColor(0, 128, 255));
    EXPECT_EQ(window->infoTitle->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_TRUE(window->infoTitle->font().bold());
    EXPECT_EQ(window->infoLine1->text(), QStringLiteral("Não foi possível  a conexão com a Internet."));
    EXPECT_EQ(window->infoLine1->pos(), QPoint(44, 32));
    EXPECT_EQ(window->infoLine2->text(), QStringLiteral("O programa irá ser fechado para você verificar"));
    EXPECT_EQ(window->infoLine2->pos(), QPoint(44, 56));
    EXPECT_EQ(window->infoLine3->text(), QStringLiteral("a sua conexão."));
    EXPECT_EQ(window->infoLine3->pos(), QPoint(44, 80));
    EXPECT_EQ(window->okButton->text(), QStringLiteral("&Ok"));
    EXPECT_EQ(window->okButton->geometry(), QRect(126, 108, 57, 33));
    EXPECT_TRUE(window->okButton->autoRaise());
    EXPECT_FALSE(window->okButton->icon().isNull());
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i + 1);
        // Object names count from 1 while the array counts from 0, so squares[0] is "square1".
        // Comparing the two pointers ties the name to the index.
        const QFrame* square = window->findChild<QFrame*>(QStringLiteral("square%1").arg(i + 1));
        ASSERT_EQ(square, window->squares[static_cast<size_t>(i)]);
        // Six small squares stand 28 pixels apart, from x 64 for i = 0 to x 204 for i = 5.
        EXPECT_EQ(square->geometry(), QRect(64 + 28 * i, 56, 17, 17));
        EXPECT_EQ(square->palette().color(QPalette::Window), QColor(83, 169, 255));
        EXPECT_EQ(square->frameShadow(), QFrame::Sunken);
    }
    // The seventh square starts enlarged and dark. Taking 4 pixels off each side of (228, 52, 25,
    // 25) gives (232, 56, 17, 17), the next place in the row, since 64 + 28 * 6 = 232.
    EXPECT_EQ(window->squares[6]->geometry(), QRect(228, 52, 25, 25));
    EXPECT_EQ(window->squares[6]->palette().color(QPalette::Window), QColor(0, 128, 255));
    EXPECT_FALSE(window->attemptTimer->isActive());
    EXPECT_FALSE(window->progressTimer->isActive());
    EXPECT_FALSE(window->closeTimer->isActive());
}

TEST(ConnectivityCheckValues, ColoursAddressesAndAttemptLines)
{
    // Blue is in the high byte and red in the low one: 16755027 is 255 * 65536 + 169 * 256 + 83,
    // which gives red 83, green 169 and blue 255.
    EXPECT_EQ(ConnectivityCheck::FromBgr(16755027), QColor(83, 169, 255));
    EXPECT_EQ(ConnectivityCheck::FromBgr(16744448), QColor(0, 128, 255));
    const auto plain = ConnectivityCheck::ServiceAddress("http://servico.exemplo/transacao.php");
    EXPECT_EQ(plain.host, QStringLiteral("servico.exemplo"));
    // An address that names no port gets 80, the HTTP default.
    EXPECT_EQ(plain.port, 80u);
    const auto withPort = ConnectivityCheck::ServiceAddress("http://127.0.0.1:8080/transacaov2.php");
    EXPECT_EQ(withPort.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(withPort.port, 8080u);
    EXPECT_EQ(ConnectivityCheck::AttemptText(2), QStringLiteral("Tentativa 2 de 3."));
}

TEST_F(ConnectivityCheckTest, ThreeFailedAttemptsThenTheInformationPanelAndOk)
{
    QSignalSpy terminate(window.get(), &ConnectivityCheck::terminateRequested);
    window->show();
    EXPECT_TRUE(window->attemptTimer->isActive());
    EXPECT_TRUE(window->progressTimer->isActive());
    ASSERT_TRUE(test::PumpUntil([this] { return window->infoPanel->isVisible(); }, 3000));
    EXPECT_EQ(attempts, 3);
    // Three entries for three attempts, each one verdict behind. The third verdict shows only in
    // the label, which is checked next.
    EXPECT_EQ(lines, (std::vector<QString>{QStringLiteral("Verificando conexão com a Internet..."),
                                           QStringLiteral("Tentativa 1 de 3."), QStringLiteral("Tentativa 2 de 3.")}));
    EXPECT_EQ(window->messageLabel->text(), QStringLiteral("Tentativa 3 de 3."));
    EXPECT_FALSE(window->attemptTimer->isActive()) << "no further attempt";
    EXPECT_TRUE(window->progressTimer->isActive()) << "the animation goes on beneath the panel";

    // Within the panel's minute nothing ends the agent but "&Ok": not Escape, not a close request.
    test::Pump(300);
    window->reject();
    window->close();
    EXPECT_EQ(terminate.count(), 0);
    EXPECT_TRUE(window->isVisible());
    // The 300 ms pumped above would hold seven more attempts at 40 ms, so a count still at 3 shows
    // that the attempts really ended.
    EXPECT_EQ(attempts, 3);

    window->okButton->click();
    // Ending is announced twice over, by the signal and by the callback given to setTerminate, and
    // each must happen exactly once.
    EXPECT_EQ(terminate.count(), 1);
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->progressTimer->isActive());
}

TEST_F(ConnectivityCheckTest, AnUnansweredPanelEndsTheAgentByItselfAfterItsWait)
{
    ConnectivityCheck::Intervals intervals = kFast;
    // 400 ms leaves time to see the panel with its timer running and terminations still 0 before
    // the wait runs out.
    intervals.unansweredMs = 400;
    window->setIntervals(intervals);
    window->show();
    ASSERT_TRUE(test::PumpUntil([this] { return window->infoPanel->isVisible(); }, 3000));
    EXPECT_TRUE(window->unansweredTimer->isActive());
    EXPECT_EQ(terminations, 0);
    ASSERT_TRUE(test::PumpUntil([this] { return terminations > 0; }, 3000));
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(attempts, 3);
}

TEST_F(ConnectivityCheckTest, SuccessAtTheSecondAttemptClosesByItself)
{
    succeedAt = 2;
    window->show();
    // The success text has to be caught while the window is still open, because the checks below
    // look at the state between the verdict and the closing.
    ASSERT_TRUE(
        test::PumpUntil([this] { return window->messageLabel->text() == QStringLiteral("Conexão Ativa."); }, 3000));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(lines.back(), QStringLiteral("Tentativa 1 de 3."));
    EXPECT_FALSE(window->progressTimer->isActive()) << "the squares stop moving";
    EXPECT_TRUE(window->closeTimer->isActive());
    EXPECT_FALSE(window->attemptTimer->isActive());
    EXPECT_EQ(terminations, 0);
    ASSERT_TRUE(test::PumpUntil([this] { return terminations > 0; }, 3000));
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(window->infoPanel->isVisible());
    // 200 ms is five attempt intervals. A timer left running would add attempts, and a second
    // ending would raise terminations above 1.
    test::Pump(200);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(terminations, 1);
}

TEST_F(ConnectivityCheckTest, UnattendedGivesUpAloudAndClosesAfterTheDelay)
{
    window->setUnattended(true);
    ::testing::internal::CaptureStderr();
    window->show();
    const bool ended = test::PumpUntil([this] { return terminations > 0; }, 3000);
    // The capture is collected before the assertion: a failing ASSERT_TRUE returns at once, and a
    // capture left open would make the next CaptureStderr abort the program.
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(attempts, 3);
    EXPECT_NE(echoed.find("Não foi possível  a conexão com a Internet."), std::string::npos) << echoed;
}

TEST_F(ConnectivityCheckTest, CountersAreProcessWide)
{
    // A second window in the same run goes on from where the counters stand.
    window->CheckConnection();
    // One failure moves the number from 1 to 2, so it names the attempt to come. After the third
    // failure it stays at 3, as the end of this test shows.
    EXPECT_EQ(ConnectivityCheck::attemptNumber(), 2);
    ConnectivityCheck second("http://servico.exemplo/transacao.php");
    second.setConnectionAttempt([] { return false; });
    second.setUnattended(false);
    second.CheckConnection();
    EXPECT_EQ(second.messageLabel->text(), QStringLiteral("Tentativa 2 de 3."));
    second.CheckConnection();
    // second is never shown, so the question is whether the panel would be visible if it were. Its
    // second call is the third failure of the process, which is why the panel comes up already.
    EXPECT_TRUE(second.infoPanel->isVisibleTo(&second));
    EXPECT_EQ(ConnectivityCheck::attemptNumber(), 3);
}

TEST_F(ConnectivityCheckTest, SquareAnimation)
{
    // n counts from 1, as highlightedSquare() does, and is turned into an array index here.
    auto geometryOf = [this](int n) { return window->squares[static_cast<size_t>(n - 1)]->geometry(); };
    auto colourOf = [this](int n) {
        return window->squares[static_cast<size_t>(n - 1)]->palette().color(QPalette::Window);
    };
    const QColor light(83, 169, 255);
    const QColor dark(0, 128, 255);

    // The slot is called directly on a window that was never shown, so its progress timer is idle
    // and adds no steps of its own.
    window->onProgressTimeout();
    EXPECT_EQ(geometryOf(7), QRect(232, 56, 17, 17)) << "the seventh square shrinks around its centre";
    EXPECT_EQ(colourOf(7), light);
    EXPECT_EQ(geometryOf(1), QRect(60, 52, 25, 25)) << "the first square grows around its centre";
    EXPECT_EQ(colourOf(1), dark);
    // highlightedSquare() names the square the next step will enlarge. It is 2 after the first
    // step and wraps to 1 after the seventh.
    EXPECT_EQ(ConnectivityCheck::highlightedSquare(), 2);

    for (int step = 2; step <= 7; ++step) {
        window->onProgressTimeout();
        for (int n = 1; n <= 7; ++n) {
            const bool highlighted = n == step;
            EXPECT_EQ(colourOf(n), highlighted ? dark : light) << "step " << step << " squares" << n;
        }
    }
    EXPECT_EQ(ConnectivityCheck::highlightedSquare(), 1);
    EXPECT_EQ(geometryOf(7), QRect(228, 52, 25, 25)) << "back where it started after 7 steps";
    // The places are written out to show that growing and shrinking by 4 pixels a side leaves no
    // drift after a full round.
    const int lefts[] = {64, 92, 120, 148, 176, 204};
    for (int n = 1; n <= 6; ++n) {
        EXPECT_EQ(geometryOf(n), QRect(lefts[n - 1], 56, 17, 17));
    }
}

// Real connections on loopback, on the window's own timeline: a listener that accepts, a port
// that refuses, and one that never answers. Every verdict falls on its tick, counted from the
// window's opening, and the squares keep moving while an attempt waits.
TEST(ConnectivityCheckConnection, RealAttemptsOnLoopback)
{
    // Verdicts are due at 600, 1200 and 1800 ms. The interval is much longer than kFast's so that
    // lateness of the event loop can be told from a wait for a connection time-out.
    constexpr ConnectivityCheck::Intervals kIntervals{600, 50, 60000};
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The port is noted while the server still holds it. Once the server is closed nothing listens
    // there, and a connection is refused.
    const quint16 refusedPort = closed.serverPort();
    closed.close();
    test::SilentHost silent;

    struct Case
    {
        const char* name;
        quint16 port;
        std::vector<QString> lines; // messageLabel after each verdict
    };
    const QString active = QStringLiteral("Conexão Ativa.");
    const std::vector<QString> threeFailures{ConnectivityCheck::AttemptText(1), ConnectivityCheck::AttemptText(2),
                                             ConnectivityCheck::AttemptText(3)};
    for (const Case& c :
         {Case{"listening", listening.serverPort(), {active}}, Case{"refused", refusedPort, threeFailures},
          Case{"never answers", static_cast<quint16>(silent.port()), threeFailures}}) {
        SCOPED_TRACE(c.name);
        // The cases share the process and its counters, and the failing ones expect their texts to
        // start again at attempt 1.
        ConnectivityCheck::ResetCountersForTests();
        ConnectivityCheck window("http://127.0.0.1:" + std::to_string(c.port) + "/transacao.php");
        window.setIntervals(kIntervals);
        window.setUnattended(false);
        // An attempt on a silent host has to give up before the next tick is due, or the verdicts
        // would slip later and later.
        EXPECT_LT(window.connectTimeoutMs(), kIntervals.attemptMs);
        std::vector<QString> lines;
        std::vector<qint64> when;
        int steps = 0;
        // Counts the timer's own timeouts, which can fire only while the event loop runs. An
        // attempt that blocked the thread would show up as missing steps.
        QObject::connect(window.progressTimer, &QTimer::timeout, [&] { ++steps; });
        QElapsedTimer clock;
        clock.start();
        window.show();
        // Starting from the opening message keeps it out of lines, which then holds verdicts
        // alone.
        QString shown = window.messageLabel->text();
        test::PumpUntil(
            [&] {
                // The predicate also does the recording: it runs after every short pass of the
                // event loop and notes the time at which the label is first seen changed.
                if (window.messageLabel->text() != shown) {
                    shown = window.messageLabel->text();
                    lines.push_back(shown);
                    when.push_back(clock.elapsed());
                }
                return lines.size() == c.lines.size();
            },
            5000);
        EXPECT_EQ(lines, c.lines);
        for (size_t i = 0; i < when.size(); ++i) {
            // On its tick, not a connection time-out later.
            EXPECT_GE(when[i], static_cast<qint64>(i + 1) * kIntervals.attemptMs - 20) << "verdict " << i + 1;
            EXPECT_LT(when[i], static_cast<qint64>(i + 1) * kIntervals.attemptMs + 250) << "verdict " << i + 1;
        }
        // 600 ms between verdicts, a step every 50: the squares never stood still for long.
        EXPECT_GE(steps, static_cast<int>(when.size()) * 8);
        EXPECT_FALSE(window.attemptTimer->isActive());
        // A plain TEST has no TearDown to do this, and tests that run later in the process would
        // inherit the counters.
        ConnectivityCheck::ResetCountersForTests();
    }
}

} // namespace
} // namespace vantrel
