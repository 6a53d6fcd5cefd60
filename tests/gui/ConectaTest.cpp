/*
 * Checks the TFrmConecta window, which tries the Internet connection up to three times: its
 * layout, its helper functions, its timers and the ways it ends. The fixture replaces the attempt
 * and the termination with counting callbacks, so the timed tests run in milliseconds; the last
 * test connects for real on loopback. Showing the window starts tmConexao, which paces the
 * attempts, and tmProgresso, which moves the squares. Success starts tmFecha, while a third
 * failure brings up pnInfo. The attempt number outlives a window, so the counters are reset around
 * the tests that use it.
 */
#include "gui/conecta.h"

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

// In order: 40 ms between attempts, 10 ms between steps of the squares, 60 ms from success to
// closing. Three failures therefore take about 120 ms, far inside the 3000 ms the tests wait.
constexpr TFrmConecta::Intervals kFast{40, 10, 60};

class ConectaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counters belong to the process, not the window: without this, a test would go on
        // from the attempt number another one left behind.
        TFrmConecta::ResetCountersForTests();
        window = std::make_unique<TFrmConecta>("http://servico.exemplo/transacao.php");
        window->setIntervals(kFast);
        window->setUnattended(false);
        // The label is read before this attempt's verdict is known, so each entry in lines shows
        // the outcome of the attempt before it. The count goes up before the comparison, so it is
        // at least 1 and a succeedAt of 0 cannot match.
        window->setConnectionAttempt([this] {
            ++attempts;
            lines.push_back(window->lblMSG->text());
            return attempts == succeedAt;
        });
        // A count rather than a flag, so that a test can tell one termination from two.
        window->setTerminate([this] { ++terminations; });
    }
    void TearDown() override { TFrmConecta::ResetCountersForTests(); }

    std::unique_ptr<TFrmConecta> window;
    int attempts = 0;
    int succeedAt = 0; // never
    int terminations = 0;
    std::vector<QString> lines; // lblMSG as each attempt began
};

TEST_F(ConectaTest, WindowAsDesigned)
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
    EXPECT_EQ(window->Image1->geometry(), QRect(16, 48, 32, 32));
    EXPECT_EQ(window->Image2->geometry(), QRect(264, 48, 32, 32));
    EXPECT_FALSE(window->Image1->pixmap().isNull());
    EXPECT_EQ(window->lblMSG->geometry(), QRect(16, 92, 281, 14));
    EXPECT_EQ(window->lblMSG->text(), QStringLiteral("Verificando conexão com a Internet..."));
    EXPECT_EQ(window->pnInfo->geometry(), QRect(4, 4, 309, 149));
    // The window is not shown in this test, so isVisible() would be false for any child;
    // isHidden() tells whether the panel itself is hidden.
    EXPECT_TRUE(window->pnInfo->isHidden());
    EXPECT_EQ(window->Label1->text(), QStringLiteral("Informação"));
    EXPECT_EQ(window->Label1->palette().color(QPalette::Window), QColor(0, 128, 255));
    EXPECT_EQ(window->Label1->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_TRUE(window->Label1->font().bold());
    EXPECT_EQ(window->Label2->text(), QStringLiteral("Não foi possível  a conexão com a Internet."));
    EXPECT_EQ(window->Label2->pos(), QPoint(44, 32));
    EXPECT_EQ(window->Label3->text(), QStringLiteral("O programa irá ser fechado para você verificar"));
    EXPECT_EQ(window->Label3->pos(), QPoint(44, 56));
    EXPECT_EQ(window->Label4->text(), QStringLiteral("a sua conexão."));
    EXPECT_EQ(window->Label4->pos(), QPoint(44, 80));
    EXPECT_EQ(window->SpeedButton1->text(), QStringLiteral("&Ok"));
    EXPECT_EQ(window->SpeedButton1->geometry(), QRect(126, 108, 57, 33));
    EXPECT_TRUE(window->SpeedButton1->autoRaise());
    EXPECT_FALSE(window->SpeedButton1->icon().isNull());
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i + 1);
        // The object names count from pn1 and the array from 0, so pn1 is pn[0]. The lefts run 64,
        // 92, 120 and so on to 204, which leaves 11 pixels between squares 17 wide.
        const QFrame* square = window->findChild<QFrame*>(QStringLiteral("pn%1").arg(i + 1));
        ASSERT_EQ(square, window->pn[static_cast<size_t>(i)]);
        EXPECT_EQ(square->geometry(), QRect(64 + 28 * i, 56, 17, 17));
        EXPECT_EQ(square->palette().color(QPalette::Window), QColor(83, 169, 255));
        EXPECT_EQ(square->frameShadow(), QFrame::Sunken);
    }
    // pn7 starts as the highlighted square. Its small form would sit at 64 + 28 * 6 = 232, 56;
    // grown by 4 pixels on each side it becomes 228, 52 and 25 wide.
    EXPECT_EQ(window->pn[6]->geometry(), QRect(228, 52, 25, 25));
    EXPECT_EQ(window->pn[6]->palette().color(QPalette::Window), QColor(0, 128, 255));
    EXPECT_FALSE(window->tmConexao->isActive());
    EXPECT_FALSE(window->tmProgresso->isActive());
    EXPECT_FALSE(window->tmFecha->isActive());
}

TEST(ConectaValues, ColoursAddressesAndAttemptLines)
{
    // The red part is in the lowest byte: 16755027 is 255 * 65536 + 169 * 256 + 83, so blue is
    // 255, green 169 and red 83.
    EXPECT_EQ(TFrmConecta::FromBgr(16755027), QColor(83, 169, 255));
    EXPECT_EQ(TFrmConecta::FromBgr(16744448), QColor(0, 128, 255));
    const auto plain = TFrmConecta::ServiceAddress("http://servico.exemplo/transacao.php");
    EXPECT_EQ(plain.host, QStringLiteral("servico.exemplo"));
    // The address names no port, so the usual one for http is expected.
    EXPECT_EQ(plain.port, 80u);
    const auto withPort = TFrmConecta::ServiceAddress("http://127.0.0.1:8080/transacaov2.php");
    EXPECT_EQ(withPort.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(withPort.port, 8080u);
    EXPECT_EQ(TFrmConecta::AttemptText(2), QStringLiteral("Tentativa 2 de 3."));
}

TEST_F(ConectaTest, ThreeFailedAttemptsThenTheInformationPanelAndOk)
{
    // The end is announced twice over, by this signal and by the callback counted in terminations;
    // both are checked to come exactly once.
    QSignalSpy terminate(window.get(), &TFrmConecta::terminateRequested);
    window->show();
    EXPECT_TRUE(window->tmConexao->isActive());
    EXPECT_TRUE(window->tmProgresso->isActive());
    ASSERT_TRUE(test::PumpUntil([this] { return window->pnInfo->isVisible(); }, 3000));
    EXPECT_EQ(attempts, 3);
    // One verdict behind, as the text is noted when an attempt begins: the third attempt still
    // sees the second one's line, and its own shows only on the label afterwards.
    EXPECT_EQ(lines, (std::vector<QString>{QStringLiteral("Verificando conexão com a Internet..."),
                                           QStringLiteral("Tentativa 1 de 3."), QStringLiteral("Tentativa 2 de 3.")}));
    EXPECT_EQ(window->lblMSG->text(), QStringLiteral("Tentativa 3 de 3."));
    EXPECT_FALSE(window->tmConexao->isActive()) << "no further attempt";
    EXPECT_TRUE(window->tmProgresso->isActive()) << "the animation goes on beneath the panel";

    // Nothing ends the agent but "&Ok": not time, not Escape, not a close request.
    test::Pump(300);
    // The 300 ms just pumped cover seven attempt intervals and five closing delays, so a timer
    // left running would have shown itself by now. reject() is what a Qt dialog calls for Escape.
    window->reject();
    window->close();
    EXPECT_EQ(terminate.count(), 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(attempts, 3);

    window->SpeedButton1->click();
    EXPECT_EQ(terminate.count(), 1);
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->tmProgresso->isActive());
}

TEST_F(ConectaTest, SuccessAtTheSecondAttemptClosesByItself)
{
    // The first attempt fails and the second returns true, so both the retry and the success path
    // are taken.
    succeedAt = 2;
    window->show();
    ASSERT_TRUE(test::PumpUntil([this] { return window->lblMSG->text() == QStringLiteral("Conexão Ativa."); }, 3000));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(lines.back(), QStringLiteral("Tentativa 1 de 3."));
    EXPECT_FALSE(window->tmProgresso->isActive()) << "the squares stop moving";
    EXPECT_TRUE(window->tmFecha->isActive());
    EXPECT_FALSE(window->tmConexao->isActive());
    // The success text comes first and the end only after tmFecha's 60 ms, which leaves the
    // operator time to read it.
    EXPECT_EQ(terminations, 0);
    ASSERT_TRUE(test::PumpUntil([this] { return terminations > 0; }, 3000));
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(window->pnInfo->isVisible());
    // Longer than three closing delays and five attempt intervals: the closing must not repeat,
    // nor the attempts start again.
    test::Pump(200);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(terminations, 1);
}

TEST_F(ConectaTest, UnattendedGivesUpAloudAndClosesAfterTheDelay)
{
    // With nobody there to press "&Ok", the window has to end by itself after the third failure,
    // and the message goes to stderr as well.
    window->setUnattended(true);
    ::testing::internal::CaptureStderr();
    window->show();
    const bool ended = test::PumpUntil([this] { return terminations > 0; }, 3000);
    // Taken before the ASSERT, which leaves the test on failure and would otherwise leave stderr
    // captured for the tests that follow.
    const std::string echoed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(attempts, 3);
    EXPECT_NE(echoed.find("Não foi possível  a conexão com a Internet."), std::string::npos) << echoed;
}

TEST_F(ConectaTest, CountersAreProcessWide)
{
    // A second window in the same run goes on from where the counters stand.
    window->CheckConnection();
    // CheckConnection() is called directly, so no timer or shown window is needed. The first
    // failure moves the number from 1 to 2.
    EXPECT_EQ(TFrmConecta::attemptNumber(), 2);
    TFrmConecta second("http://servico.exemplo/transacao.php");
    second.setConnectionAttempt([] { return false; });
    second.setUnattended(false);
    second.CheckConnection();
    EXPECT_EQ(second.lblMSG->text(), QStringLiteral("Tentativa 2 de 3."));
    second.CheckConnection();
    // second is never shown, so isVisible() would be false even with the panel up; isVisibleTo()
    // asks whether it would appear along with its window.
    EXPECT_TRUE(second.pnInfo->isVisibleTo(&second));
    // The number stops at 3: the last failure opens the panel instead of counting on.
    EXPECT_EQ(TFrmConecta::attemptNumber(), 3);
}

TEST_F(ConectaTest, SquareAnimation)
{
    // n is the number in the square's name, from 1 to 7, hence the n - 1 for the array.
    auto geometryOf = [this](int n) { return window->pn[static_cast<size_t>(n - 1)]->geometry(); };
    auto colourOf = [this](int n) { return window->pn[static_cast<size_t>(n - 1)]->palette().color(QPalette::Window); };
    const QColor light(83, 169, 255);
    const QColor dark(0, 128, 255);

    // Each call shrinks the square highlighted so far and grows the next. Here pn1 goes from 64,
    // 56 and 17 wide to 60, 52 and 25 wide, 4 pixels more on each side, so its centre stays put.
    window->tmProgressoTimer();
    EXPECT_EQ(geometryOf(7), QRect(232, 56, 17, 17)) << "pn7 shrinks around its centre";
    EXPECT_EQ(colourOf(7), light);
    EXPECT_EQ(geometryOf(1), QRect(60, 52, 25, 25)) << "pn1 grows around its centre";
    EXPECT_EQ(colourOf(1), dark);
    // This is the square the next call will grow, not the one that is large now; after the seventh
    // step it is therefore 1 again.
    EXPECT_EQ(TFrmConecta::highlightedSquare(), 2);

    for (int step = 2; step <= 7; ++step) {
        window->tmProgressoTimer();
        // All seven are looked at on every step, so a square left dark behind the moving one is
        // caught too.
        for (int n = 1; n <= 7; ++n) {
            const bool highlighted = n == step;
            EXPECT_EQ(colourOf(n), highlighted ? dark : light) << "step " << step << " pn" << n;
        }
    }
    EXPECT_EQ(TFrmConecta::highlightedSquare(), 1);
    EXPECT_EQ(geometryOf(7), QRect(228, 52, 25, 25)) << "back where it started after 7 steps";
    // After a full round the small squares must be exactly where they began; a shrink that did not
    // undo its growth would make them drift.
    const int lefts[] = {64, 92, 120, 148, 176, 204};
    for (int n = 1; n <= 6; ++n) {
        EXPECT_EQ(geometryOf(n), QRect(lefts[n - 1], 56, 17, 17));
    }
}

// Real connections on loopback, on the window's own timeline: a listener that accepts, a port
// that refuses, and one that never answers. Every verdict falls on its tick, counted from the
// window's opening, and the squares keep moving while an attempt waits.
TEST(ConectaConnection, RealAttemptsOnLoopback)
{
    // The closing delay of 60 s lies far beyond the 5 s wait below, so the window that succeeds
    // does not reach its end during the test, where no terminate callback is set.
    constexpr TFrmConecta::Intervals kIntervals{600, 50, 60000};
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // The listener is opened only to obtain a port number and closed again, so that nothing
    // listens there and connections are refused.
    const quint16 refusedPort = closed.serverPort();
    closed.close();
    test::SilentHost silent;

    struct Case
    {
        const char* name;
        quint16 port;
        std::vector<QString> lines; // lblMSG after each verdict
    };
    const QString active = QStringLiteral("Conexão Ativa.");
    const std::vector<QString> threeFailures{TFrmConecta::AttemptText(1), TFrmConecta::AttemptText(2),
                                             TFrmConecta::AttemptText(3)};
    for (const Case& c :
         {Case{"listening", listening.serverPort(), {active}}, Case{"refused", refusedPort, threeFailures},
          Case{"never answers", static_cast<quint16>(silent.port()), threeFailures}}) {
        SCOPED_TRACE(c.name);
        // Needed for each case: the refused one uses up all three attempts, and the next would
        // otherwise start from its last number.
        TFrmConecta::ResetCountersForTests();
        TFrmConecta window("http://127.0.0.1:" + std::to_string(c.port) + "/transacao.php");
        window.setIntervals(kIntervals);
        window.setUnattended(false);
        // An attempt nobody answers must be given up within one interval, or its verdict could not
        // fall on its tick.
        EXPECT_LT(window.connectTimeoutMs(), kIntervals.conexaoMs);
        std::vector<QString> lines;
        std::vector<qint64> when;
        int steps = 0;
        // Counts alongside the window's own handler. Twelve steps are due in each 600 ms, and the
        // check below asks for eight: 24 of about 36 over three verdicts, which leaves room for a
        // slow machine.
        QObject::connect(window.tmProgresso, &QTimer::timeout, [&] { ++steps; });
        QElapsedTimer clock;
        clock.start();
        window.show();
        QString shown = window.lblMSG->text();
        // The label is compared between events, so each change is timed as it is noticed. Three
        // verdicts take about 1800 ms; if fewer come within 5 s, the comparison of lines reports
        // it.
        test::PumpUntil(
            [&] {
                if (window.lblMSG->text() != shown) {
                    shown = window.lblMSG->text();
                    lines.push_back(shown);
                    when.push_back(clock.elapsed());
                }
                return lines.size() == c.lines.size();
            },
            5000);
        EXPECT_EQ(lines, c.lines);
        for (size_t i = 0; i < when.size(); ++i) {
            // On its tick, not a connection time-out later.
            EXPECT_GE(when[i], static_cast<qint64>(i + 1) * kIntervals.conexaoMs - 20) << "verdict " << i + 1;
            // For the second verdict the tick is at 1200 ms, so it must come from 1180 ms up to,
            // but not including, 1450 ms.
            EXPECT_LT(when[i], static_cast<qint64>(i + 1) * kIntervals.conexaoMs + 250) << "verdict " << i + 1;
        }
        // 600 ms between verdicts, a step every 50: the squares never stood still for long.
        EXPECT_GE(steps, static_cast<int>(when.size()) * 8);
        // Holds for success and for a third failure alike: the last verdict stops the attempts.
        EXPECT_FALSE(window.tmConexao->isActive());
        TFrmConecta::ResetCountersForTests();
    }
}

} // namespace
} // namespace vantrel
