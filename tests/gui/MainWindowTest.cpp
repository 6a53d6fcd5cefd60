/*
 * Exercises MainWindow as its operator and the rest of the agent see it: layout, log view, closing
 * and leaving, saving, printing, the error list, the poll timer and the tray. The fixture hands
 * the window a recording tray shell, a log of its own and a print file in a temporary folder.
 * Message boxes and file or print dialogs take answers queued beforehand, so a test queues its
 * answer, triggers the control and then inspects the result. Later tests build their own windows
 * to cover the session's end, delayed controls and a real Qt tray shell, and the last one checks
 * the PlaceOnDesktop function by itself.
 */
#include "gui/MainWindow.h"

#include "FakeTrayShell.h"
#include "GuiEnvironment.h"
#include "gui/MessageBox.h"
#include "import/ActivityLog.h"
#include "support/AnswerBuilder.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vantrel
{
namespace
{

namespace fs = std::filesystem;
using test::FakeTrayShell;

// Gives each test a fresh window with its log, tray shell and folder. The log is declared before
// the window and so is destroyed after it, which keeps the window's pointer to it valid to the
// end.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        auto owned = std::make_unique<FakeTrayShell>();
        // Ownership goes to the window on the next line. This pointer only borrows the shell, so
        // tests can read its calls and send it mouse messages while the window lives.
        shell = owned.get();
        window = std::make_unique<MainWindow>(nullptr, std::move(owned));
        window->setLog(&log);
        // "&Imprimir" writes the log to this file, so it is placed in the test's own folder.
        window->setPrintFile(path("HIST.TEMP"));
        ::testing::internal::CaptureStderr();
    }
    void TearDown() override
    {
        echoed = ::testing::internal::GetCapturedStderr();
        // The queued answers belong to the dialog classes and not to a window. One left unused
        // would otherwise answer a question in a later test.
        MessageBox::clearNextAnswers();
        FileDialogs::clearNextSaveFileNames();
        PrintDialogs::clearNextAnswers();
    }
    fs::path path(const char* name) const { return fs::path(dir.path().toStdString()) / name; }

    QTemporaryDir dir;
    ActivityLog log;
    FakeTrayShell* shell = nullptr;
    std::unique_ptr<MainWindow> window;
    std::string echoed;
};

// One row of the control table below: where a label or button stands, what it says, its font, and
// whether it can be seen when the window has just opened.
struct Look
{
    const char* name;
    QRect place; // an empty size: sized to its text
    QString text;
    const char* family;
    int pixels;
    bool bold;
    bool visible;
};

TEST_F(MainWindowTest, ControlsAsDesigned)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vantrel"));
    EXPECT_EQ(window->size(), QSize(626, 468));
    // Equal minimum and maximum sizes are what keeps the operator from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(window->font().pixelSize(), 11);

    // A child widget counts as visible only when its window is shown, so the visible column of the
    // table could not be checked before this.
    window->show();
    const Look looks[] = {
        {"logHeading", {0, 0, 626, 14}, QStringLiteral("Histórico de Transações"), "Arial", 11, true, true},
        {"busyLabel", {8, 354, 0, 0}, QStringLiteral("Buscando..."), "Arial", 15, true, false},
        {"showErrorsButton", {228, 350, 95, 23}, QStringLiteral("&Ver Erros"), "Tahoma", 11, true, true},
        {"saveButton", {327, 350, 48, 23}, QStringLiteral("&Salvar"), "Tahoma", 11, true, true},
        {"printButton", {378, 350, 61, 23}, QStringLiteral("&Imprimir"), "Tahoma", 11, true, true},
        {"minimiseButton", {441, 350, 64, 23}, QStringLiteral("&Minimizar"), "Tahoma", 11, true, true},
        {"exitButton", {507, 350, 89, 23}, QStringLiteral("&Fechar e Sair"), "Tahoma", 11, true, true},
        {"lastPollHeading", {10, 384, 0, 0}, QStringLiteral("Ultima Busca:"), "Arial", 13, true, true},
        {"lastPollLabel", {103, 385, 0, 0}, QStringLiteral("..."), "Arial", 12, true, true},
        {"companyLabel", {9, 404, 0, 0}, QStringLiteral("..."), "Arial", 12, false, true},
        {"intervalLabel",
         {11, 432, 0, 0},
         QStringLiteral("Intervalo entre consultas 00:00:50"),
         "Arial",
         12,
         false,
         true},
        {"errorPanelHeading",
         {2, 2, 449, 14},
         QStringLiteral("Fichas que chegaram com erro"),
         "Arial",
         11,
         false,
         false},
        {"errorPanelOkButton", {194, 190, 75, 25}, QStringLiteral("OK"), "MS Sans Serif", 11, true, false},
    };
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        auto* widget = window->findChild<QWidget*>(QString::fromUtf8(look.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->pos(), look.place.topLeft());
        // A QSize is empty when either side is 0 or less. Rows with width and height 0 take the
        // other branch, where the label must be exactly as large as its text needs.
        if (!look.place.size().isEmpty()) {
            EXPECT_EQ(widget->size(), look.place.size());
        } else {
            EXPECT_EQ(widget->size(), widget->sizeHint()) << "sized to its text";
        }
        // A control that is not a label is taken to be a push button. A table row for another kind
        // of widget would make the second cast null and crash the test.
        const QString text = qobject_cast<QLabel*>(widget) ? qobject_cast<QLabel*>(widget)->text()
                                                           : qobject_cast<QPushButton*>(widget)->text();
        EXPECT_EQ(text, look.text);
        EXPECT_EQ(widget->font().family(), QString::fromUtf8(look.family));
        EXPECT_EQ(widget->font().pixelSize(), look.pixels);
        EXPECT_EQ(widget->font().bold(), look.bold);
        EXPECT_EQ(widget->isVisible(), look.visible);
    }

    EXPECT_EQ(window->logView->geometry(), QRect(1, 12, 610, 327));
    EXPECT_TRUE(window->logView->isReadOnly());
    EXPECT_EQ(window->logView->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(window->logView->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window->logView->font().family(), QStringLiteral("Courier New"));
    EXPECT_EQ(window->logView->font().pixelSize(), 11);
    EXPECT_EQ(window->logView->palette().color(QPalette::Base), QColor(230, 230, 230));
    EXPECT_EQ(window->logView->palette().color(QPalette::Text), QColor(128, 0, 0));
    EXPECT_EQ(window->lastPollLabel->palette().color(QPalette::Window), QColor(255, 255, 176));
    EXPECT_TRUE(window->lastPollLabel->autoFillBackground());
    EXPECT_EQ(window->companyLabel->palette().color(QPalette::WindowText), QColor(128, 128, 128));
    EXPECT_EQ(window->intervalLabel->palette().color(QPalette::WindowText), QColor(128, 0, 0));
    EXPECT_EQ(window->errorPanelHeading->palette().color(QPalette::Window), QColor(192, 192, 192));
    EXPECT_EQ(window->lastPollFrame->geometry(), QRect(6, 380, 591, 51));
    EXPECT_EQ(window->lastPollFrame->brushColor, QColor(235, 235, 235));
    EXPECT_EQ(window->errorPanel->geometry(), QRect(81, 115, 453, 218));
    EXPECT_FALSE(window->errorPanel->isVisible());
    EXPECT_EQ(window->errorList->geometry(), QRect(5, 18, 445, 169));
    // The two holders are laid out below the window's bottom edge, at y 744 and 637 in a window
    // 468 pixels high, and are hidden as well. Until an answer arrives, they contain their own
    // names as text.
    EXPECT_EQ(window->pollAnswerHolder->geometry(), QRect(379, 744, 604, 89));
    EXPECT_EQ(window->pollAnswerHolder->toPlainText(), QStringLiteral("pollAnswerHolder"));
    EXPECT_EQ(window->fichaAnswerHolder->geometry(), QRect(373, 637, 605, 104));
    EXPECT_EQ(window->fichaAnswerHolder->toPlainText(), QStringLiteral("fichaAnswerHolder"));
    EXPECT_FALSE(window->pollAnswerHolder->isVisible());
    EXPECT_FALSE(window->fichaAnswerHolder->isVisible());

    // Grab a pixel of the shape's fill and of the status bar to see them drawn.
    const QImage image = window->grab().toImage();
    // The frame covers x 6 to 596 and y 380 to 430, and the short texts of the labels on it end
    // well to the left, so this point shows bare fill.
    EXPECT_EQ(image.pixelColor(300, 428), QColor(235, 235, 235));
}

TEST_F(MainWindowTest, StatusBarPanels)
{
    window->setLocationText(QStringLiteral("servidor:D:\\dados\\"));
    const struct
    {
        int left;
        int width;
        QString text;
        Qt::Alignment alignment;
        bool bevel;
    } panels[] = {
        {0, 150, QStringLiteral("Versão 1.8.3 - 14/09/2009"), Qt::AlignHCenter, true},
        {150, 400, QStringLiteral("servidor:D:\\dados\\"), Qt::AlignLeft, true},
        // The last panel takes what is left of the bar (its designed 500 would run far past the
        // window's edge and carry its centred text out of sight).
        {550, 76, QStringLiteral("NORVA"), Qt::AlignHCenter, false},
    };
    // The bar fills the bottom of the window: 449 + 19 = 468.
    EXPECT_EQ(window->statusBar->geometry(), QRect(0, 449, 626, 19));
    ASSERT_EQ(window->statusBar->panelCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const QLabel* panel = window->statusBar->panel(i);
        EXPECT_EQ(panel->x(), panels[i].left);
        // A panel's label is 2 pixels narrower than the panel, so the first one is 148 wide in a
        // panel of 150.
        EXPECT_EQ(panel->width(), panels[i].width - 2);
        EXPECT_EQ(panel->text(), panels[i].text);
        EXPECT_TRUE(panel->alignment() & panels[i].alignment);
        EXPECT_EQ(panel->frameShape() != QFrame::NoFrame, panels[i].bevel);
    }
    // "NORVA" is drawn inside the window, in the middle of the last panel.
    const QImage bar = window->statusBar->grab().toImage();
    // A point at the top of the last panel, above the text, gives the background colour. Any pixel
    // of a different colour is then taken as part of the text.
    const QColor face = bar.pixelColor(600, 1);
    // The starting values are deliberately the wrong way round: if nothing is drawn, right stays
    // below left and the assertion after the loops fails.
    int left = bar.width();
    int right = -1;
    for (int y = 0; y < bar.height(); ++y)
        for (int x = 552; x < bar.width(); ++x)
            if (bar.pixelColor(x, y) != face) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(right, left) << "nothing drawn in the last panel";
    // The last panel spans 550 to 626, so its middle is 588. Three pixels of tolerance cover the
    // uneven widths of the letters.
    EXPECT_NEAR((left + right) / 2, 550 + 76 / 2, 3);
}

TEST_F(MainWindowTest, KeyboardOrderAndAccelerators)
{
    std::vector<QWidget*> order;
    // The focus chain is a ring through the window's widgets, so the walk can start at any of them
    // and ends on coming back to it. Starting at the first button makes the collected order begin
    // where the expected one does.
    QWidget* widget = window->showErrorsButton;
    do {
        // The chain also holds widgets that Tab skips. The window is not shown yet, so visibility
        // is asked relative to it; this drops the hidden error panel's button.
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(window.get()) && widget->isEnabled()) {
            order.push_back(widget);
        }
        widget = widget->nextInFocusChain();
    } while (widget != window->showErrorsButton);
    const std::vector<QWidget*> expected{window->showErrorsButton, window->saveButton, window->printButton,
                                         window->minimiseButton,   window->exitButton, window->logView};
    EXPECT_EQ(order, expected);

    window->show();
    window->activateWindow();
    // Key events go to the native window, and accelerators are matched only in an active one, so
    // activation has to be complete before the first key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // A button's accelerator clicks it as a short press and release.
    QTest::keyClick(window->windowHandle(), Qt::Key_V, Qt::AltModifier);
    EXPECT_TRUE(test::PumpUntil([this] { return window->errorPanel->isVisible(); }, 2000)) << "Alt+V is \"&Ver Erros\"";
    QTest::keyClick(window->windowHandle(), Qt::Key_M, Qt::AltModifier);
    EXPECT_TRUE(test::PumpUntil([this] { return !window->isVisible(); }, 2000)) << "Alt+M is \"&Minimizar\"";
}

TEST_F(MainWindowTest, LogShownConvertedAndScrolledToTheEnd)
{
    EXPECT_TRUE(window->shownLogText().isEmpty());
    // The bytes E7 and E3 are "ç" and "ã" in Windows-1252. The view shows them as those letters
    // and turns the CR LF into a single line feed.
    log.setText("14/12/2025 09:00:01::.. Transa\xE7\xE3o Completa. Ficha nro.: 1  PLACA: ABC1234\r\n");
    EXPECT_EQ(window->shownLogText(),
              QStringLiteral("14/12/2025 09:00:01::.. Transação Completa. Ficha nro.: 1  PLACA: ABC1234\n"));
    // The date, the time, the "::.." and the space take 24 bytes, so "Transação" begins at offset
    // 24 and has one byte for each of its 9 letters.
    EXPECT_EQ(log.text().substr(24, 9), "Transa\xE7\xE3o") << "the log's bytes stay as they are";

    window->show();
    for (int i = 2; i <= 200; ++i) {
        log.AppendLogLine("linha " + std::to_string(i));
    }
    const QStringList lines = window->shownLogText().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.at(199), QStringLiteral("linha 200"));
    // If the log ends in a line feed, the split yields an empty last piece, 201 in place of 200.
    EXPECT_EQ(lines.size(), log.text().back() == '\n' ? 201 : 200);
    const QScrollBar* bar = window->logView->verticalScrollBar();
    // Without this, a text short enough to fit would make the next check true with both values 0.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // A text that is not the old one with lines added is laid out anew.
    log.setText("outro dia\r\n");
    EXPECT_EQ(window->shownLogText(), QStringLiteral("outro dia\n"));
}

TEST_F(MainWindowTest, LogCallbackInstalledBeforeIsKeptAndWindowMayGoFirst)
{
    ActivityLog other;
    int calls = 0;
    // setLog must add the window to the log's notifications without losing this callback. It runs
    // once while the window exists and once after, which makes 2.
    other.onChanged = [&calls] { ++calls; };
    {
        // The window is destroyed at the end of this block while the log lives on, the reverse of
        // the fixture's order. The log must not call into it afterwards.
        MainWindow temporary(nullptr, std::make_unique<FakeTrayShell>());
        temporary.setLog(&other);
        other.setText("a\r\n");
        EXPECT_EQ(temporary.shownLogText(), QStringLiteral("a\n"));
    }
    other.setText("b\r\n"); // the window is gone: no dangling call
    EXPECT_EQ(calls, 2);
}

TEST_F(MainWindowTest, CloseHidesAndOpenShowsAgain)
{
    window->setTraylessMode(false);
    window->showFromTray();
    EXPECT_TRUE(window->isVisible());
    // The window is hidden although close() returns false: the close event is refused, so Qt does
    // not treat the window as closed, and hiding is done separately.
    EXPECT_FALSE(window->close()) << "a close request is refused";
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->trayIcon->isShown());

    window->showFromTray();
    EXPECT_TRUE(window->isVisible());
    window->minimiseButton->click();
    EXPECT_FALSE(window->isVisible());

    // Alt+F4 and the title bar's button arrive as close events too.
    window->showFromTray();
    // mayClose() is more than a question: while the exit flag is not set, it also hides the
    // window, as the next check shows.
    EXPECT_FALSE(window->mayClose());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->pollTimer->isActive()) << "polling goes on";
}

TEST_F(MainWindowTest, WithoutTrayCloseMinimises)
{
    // The mode is set by hand, since the offscreen test platform does not start in it.
    window->setTraylessMode(true);
    // A window manager minimises only a window whose frame offers it (GNOME's refuses otherwise).
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    window->ShowAtStartup();
    EXPECT_TRUE(window->isMinimized());
    // Opening has to undo the minimised state as well as show the window, because a window without
    // a tray starts out minimised.
    window->showFromTray();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(window->isVisible()) << "minimised, never out of reach";
}

TEST_F(MainWindowTest, ATrayThatAppearsLaterTakesTheMinimisedWindowsPlace)
{
    window->setTraylessMode(true);
    window->ShowAtStartup();
    ASSERT_TRUE(window->isMinimized());
    // Stands for a tray that turns up while the agent runs. The window must leave trayless mode by
    // itself, without a new call to setTraylessMode.
    shell->appear();
    EXPECT_FALSE(window->traylessMode());
    EXPECT_FALSE(window->isVisible()) << "hidden, as it starts with a tray";
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint) << "the frame as designed again";
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible()) << "closing hides again";

    // A window the operator has open stays open.
    window->setTraylessMode(true);
    // The difference from the first half is that the window is no longer minimised when the tray
    // appears, and so it must not be hidden.
    window->showFromTray();
    shell->appear();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

TEST_F(MainWindowTest, StartsHiddenWithTrayAndOffscreen)
{
    EXPECT_FALSE(window->traylessMode()) << "no display: nothing to minimise to";
    window->ShowAtStartup();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, ExitOnlyAfterYes)
{
    QSignalSpy confirmed(window.get(), &MainWindow::exitConfirmed);
    window->showFromTray();

    // The question is asked and answered inside click(), so the answer has to be queued first.
    MessageBox::setNextAnswer(MessageBox::Answer::No);
    window->exitButton->click();
    EXPECT_EQ(MessageBox::lastShown().kind, MessageBox::Kind::Confirmation);
    EXPECT_EQ(MessageBox::lastShown().caption, QStringLiteral("Confirmação"));
    EXPECT_EQ(MessageBox::lastShown().text, QStringLiteral("Deseja realmente Fechar o Vantrel?"));
    EXPECT_FALSE(window->exitFlag());
    EXPECT_TRUE(window->pollTimer->isActive());
    EXPECT_TRUE(window->isVisible()) << "\"&Não\" leaves the window as it was";
    EXPECT_EQ(confirmed.count(), 0);

    // From the tray menu while hidden: "&Não" leaves it hidden.
    window->hide();
    MessageBox::setNextAnswer(MessageBox::Answer::No);
    // The menu item takes the same route as the button, with the same question, but here the
    // window is hidden and a "No" must not bring it up.
    window->exitAction->trigger();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->exitFlag());

    MessageBox::setNextAnswer(MessageBox::Answer::Yes);
    window->exitAction->trigger();
    // A "Yes" has three effects together: the flag that lets the window close, the stopped poll
    // timer and one exitConfirmed signal.
    EXPECT_TRUE(window->exitFlag());
    EXPECT_FALSE(window->pollTimer->isActive());
    EXPECT_EQ(confirmed.count(), 1);
    EXPECT_TRUE(window->mayClose());
    window->show();
    EXPECT_TRUE(window->close()) << "the exit flag lets the window close";
}

// The session manager ends the session with a quit request (after its query before logoff, which
// the agent never refuses). A window that was shown and hidden again would refuse to close and Qt
// would drop the quit, leaving the agent to be killed: the agent ends in order instead.
TEST(MainWindowSession, TheSessionsEndEndsTheAgentInOrder)
{
    // Installed before the window's own filter, so it sees the quit after the window: it keeps the
    // quit from ending this test program's event loops for good.
    struct KeepRunning : QObject
    {
        // Returning true stops the event here, so the application object never acts on the quit.
        bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Quit; }
    } keepRunning;
    // Qt calls the filter installed last first. The window is built after this line, so its filter
    // sees the quit before this one swallows it.
    QCoreApplication::instance()->installEventFilter(&keepRunning);
    auto owned = std::make_unique<FakeTrayShell>();
    MainWindow window(nullptr, std::move(owned));
    QSignalSpy ended(&window, &MainWindow::sessionEnded);
    QSignalSpy confirmed(&window, &MainWindow::exitConfirmed);
    // Shown and then closed, the window is hidden but still polling with no exit flag, the usual
    // state of an agent when the session ends.
    window.showFromTray();
    window.close();
    ASSERT_FALSE(window.isVisible());
    ASSERT_TRUE(window.pollTimer->isActive());
    const int shownBefore = MessageBox::shownCount();

    QEvent quit(QEvent::Quit);
    // sendEvent delivers the event before it returns, so the results can be checked at once
    // without pumping the event loop.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_EQ(ended.count(), 1);
    // The session's end has a signal of its own. exitConfirmed stays reserved for an operator's
    // "Yes".
    EXPECT_EQ(confirmed.count(), 0);
    EXPECT_EQ(MessageBox::shownCount(), shownBefore) << "no question to the operator";
    EXPECT_TRUE(window.exitFlag());
    EXPECT_FALSE(window.pollTimer->isActive());
    EXPECT_TRUE(window.mayClose());

    // Once the exit flag is set (the exit command's own quit), a quit is no session's end.
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_EQ(ended.count(), 1);
    QCoreApplication::instance()->removeEventFilter(&keepRunning);
}

TEST_F(MainWindowTest, ExitWithoutOperatorIsRefused)
{
    // No answer is queued here, and the exit question then counts as not confirmed.
    window->exitButton->click();
    EXPECT_FALSE(window->exitFlag()) << "nobody said \"&Sim\"";
}

TEST_F(MainWindowTest, SaveWritesTheLogBytesAndTheDialogAsksBeforeReplacing)
{
    log.setText("linha \xE7 um\r\nlinha dois\r\n");
    const fs::path target = path("historico.TXT");
    {
        // The temporary stream is closed at the end of this statement, so the old content is on
        // disk before the save. Being longer than the log, it would leave a tail behind if the
        // file were not truncated.
        std::ofstream(target) << "old content that is longer than the log, to be replaced whole";
    }
    FileDialogs::setNextSaveFileName(QString::fromStdString(target.string()));
    window->saveButton->click();
    // The comparison is byte for byte: saving must neither convert the Windows-1252 letter to
    // UTF-8 nor change the CR LF line ends.
    EXPECT_EQ(test::ReadBytes(target), log.text());
    const FileDialogs::SaveOptions options = FileDialogs::lastOptions();
    EXPECT_EQ(options.title, QStringLiteral("Salvar Histórico das Transações"));
    EXPECT_EQ(options.filters, (QStringList{QStringLiteral("TXT (*.TXT)"), QStringLiteral("DOC (*.DOC)")}));
    EXPECT_EQ(options.defaultSuffix, QStringLiteral("TXT"));
    EXPECT_TRUE(options.confirmOverwrite);

    // Type "DOC": the same plain text.
    const fs::path doc = path("historico.DOC");
    FileDialogs::setNextSaveFileName(QString::fromStdString(doc.string()));
    window->onSaveClicked();
    EXPECT_EQ(test::ReadBytes(doc), log.text());

    // Cancelled: nothing written.
    const int boxes = MessageBox::shownCount();
    // An empty name is how the save dialog reports that the operator cancelled. It must not be
    // treated as a path that failed to open, so the number of message boxes stays the same.
    FileDialogs::setNextSaveFileName(QString());
    window->onSaveClicked();
    EXPECT_EQ(MessageBox::shownCount(), boxes);
}

TEST_F(MainWindowTest, SaveIntoMissingFolderReportsTheError)
{
    log.setText("x\r\n");
    // The folder is never created, so the file cannot be opened for writing and the save has to
    // take its error path.
    const fs::path target = path("no-such-folder") / "h.TXT";
    FileDialogs::setNextSaveFileName(QString::fromStdString(target.string()));
    MessageBox::setNextAnswer(MessageBox::Answer::Ok);
    window->onSaveClicked();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(MessageBox::lastShown().kind, MessageBox::Kind::Error);
    EXPECT_EQ(MessageBox::lastShown().caption, QStringLiteral("Vantrel v1.8.2"));
    EXPECT_TRUE(MessageBox::lastShown().text.contains(QStringLiteral("no-such-folder")));
}

TEST_F(MainWindowTest, PrintWritesThePrintFileThenPrints)
{
    log.setText("impress\xE3o\r\n");
    const fs::path pdf = path("out.pdf");
    // The queued function takes the place of the print dialog: it sets up the printer as the
    // operator would, and its result says whether the dialog was accepted. Writing to a PDF needs
    // no print system.
    PrintDialogs::setNextAnswer([&pdf](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf.string()));
        return true;
    });
    window->printButton->click();
    // The print file gets the log's raw bytes, in which "\xE3" stays a single byte.
    EXPECT_EQ(test::ReadBytes(path("HIST.TEMP")), log.text());
    EXPECT_TRUE(test::ReadBytes(pdf).starts_with("%PDF"));
    EXPECT_TRUE(fs::exists(path("HIST.TEMP"))) << "the file stays afterwards";

    // An empty log writes an empty file and still prints.
    log.setText("");
    const fs::path emptyPdf = path("empty.pdf");
    PrintDialogs::setNextAnswer([&emptyPdf](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(emptyPdf.string()));
        return true;
    });
    window->onPrintClicked();
    EXPECT_EQ(test::ReadBytes(path("HIST.TEMP")), "");
    EXPECT_TRUE(fs::exists(emptyPdf));
}

// The print file holds the log (owners' names, plates) in a folder the operators share: it is for
// its user alone, whatever the umask, and a link planted at its name is replaced, not followed.
TEST_F(MainWindowTest, PrintFileIsForItsUserAlone)
{
    log.setText("placa ABC1D23\r\n");
    std::ofstream(path("victim"), std::ios::binary) << "not the log";
    // The link leads from the print file's name to another file. Opening that name in the ordinary
    // way would write the log into "victim".
    fs::create_symlink(path("victim"), path("HIST.TEMP"));
    PrintDialogs::setNextAnswer([this](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(path("mode.pdf").string()));
        return true;
    });
    // With a umask of 0, a file keeps every permission bit it is created with, so owner-only
    // rights can only come from the window's own code. The umask belongs to the whole process and
    // is put back right after the print.
    const mode_t old = ::umask(0);
    window->onPrintClicked();
    ::umask(old);
    EXPECT_EQ(test::ReadBytes(path("victim")), "not the log");
    // Checked before the permissions because fs::status follows links and would report on the
    // target.
    EXPECT_FALSE(fs::is_symlink(path("HIST.TEMP")));
    EXPECT_EQ(fs::status(path("HIST.TEMP")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MainWindowTest, PrintCancelledOrWithoutTempFolder)
{
    log.setText("x\r\n");
    // Returning false is the operator's cancel. The print file must not exist afterwards, so the
    // dialog has to come before the file is written.
    PrintDialogs::setNextAnswer([](QPrinter&) { return false; });
    window->onPrintClicked();
    EXPECT_FALSE(fs::exists(path("HIST.TEMP")));

    // The folder "TEMP" does not exist inside the test's folder, so this time the dialog is
    // accepted but writing the print file fails. The error must stop the job before the printer is
    // used.
    window->setPrintFile(path("TEMP") / "HIST.TEMP");
    const fs::path pdf = path("never.pdf");
    PrintDialogs::setNextAnswer([&pdf](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf.string()));
        return true;
    });
    MessageBox::setNextAnswer(MessageBox::Answer::Ok);
    window->onPrintClicked();
    EXPECT_EQ(MessageBox::lastShown().kind, MessageBox::Kind::Error);
    EXPECT_FALSE(fs::exists(pdf)) << "nothing printed";
}

TEST_F(MainWindowTest, ErrorPanelListsErrorsLive)
{
    window->show();
    // The first error arrives while the panel is hidden and the second while it is open. Both have
    // to be listed, in the order of arrival.
    window->appendError(QStringLiteral("1001"));
    window->showErrorsButton->click();
    EXPECT_TRUE(window->errorPanel->isVisible());
    window->appendError(QStringLiteral("1002"));
    ASSERT_EQ(window->errorList->count(), 2);
    EXPECT_EQ(window->errorList->item(0)->text(), QStringLiteral("1001"));
    EXPECT_EQ(window->errorList->item(1)->text(), QStringLiteral("1002"));
    EXPECT_TRUE(window->exitButton->isEnabled()) << "the panel does not block the other controls";
    window->errorPanelOkButton->click();
    EXPECT_FALSE(window->errorPanel->isVisible());
    // setErrors replaces the list where appendError adds to it, so the two earlier entries give
    // way to one.
    window->setErrors({QStringLiteral("7")});
    EXPECT_EQ(window->errorList->count(), 1);
}

TEST_F(MainWindowTest, StatusLinesBusyAndAnswerHolders)
{
    window->show();
    window->setStatusLines(QStringLiteral("14/12/2025 09:00:00 - 2 processos"), QStringLiteral("SSP: 00123"));
    EXPECT_EQ(window->lastPollLabel->text(), QStringLiteral("14/12/2025 09:00:00 - 2 processos"));
    // A label sized to its text must be resized whenever the text changes, or a longer line would
    // be cut off at the old width.
    EXPECT_EQ(window->lastPollLabel->size(), window->lastPollLabel->sizeHint());
    EXPECT_EQ(window->companyLabel->text(), QStringLiteral("SSP: 00123"));
    // Replaces the company text that setStatusLines wrote a moment ago; both write to the same
    // label.
    window->setCompany(QStringLiteral("00123"), QStringLiteral("12.345.678/0001-99"));
    EXPECT_EQ(window->companyLabel->text(), QStringLiteral("Empresa: SSP = 00123  CPF/CNPJ = 12.345.678/0001-99"));
    EXPECT_EQ(window->companyLabel->size(), window->companyLabel->sizeHint());
    window->setBusy(true);
    EXPECT_TRUE(window->busyLabel->isVisible());
    window->setBusy(false);
    EXPECT_FALSE(window->busyLabel->isVisible());
    window->setPollAnswer(test::SpelledAnswer("¿QUANTIDADE_PROC¿=1"));
    EXPECT_EQ(window->pollAnswerHolder->toPlainText(), QStringLiteral("¿QUANTIDADE_PROC¿=1"));
    window->setFichaAnswer(test::SpelledAnswer("¿LRFICHA¿=9"));
    EXPECT_EQ(window->fichaAnswerHolder->toPlainText(), QStringLiteral("¿LRFICHA¿=9"));
}

// The hidden holders show an answer of megabytes cut, with its length: laying out a hostile answer
// whole would take a text edit minutes and gigabytes. Each answer gets a fresh holder, in place.
TEST_F(MainWindowTest, AnswerHoldersShowALargeAnswerCut)
{
    // Keeps the rectangle and not the widget, since the holder is replaced when an answer is set
    // and a pointer taken here would be out of date.
    const QRect place = window->fichaAnswerHolder->geometry();
    window->setFichaAnswer(std::string(5 * 1024 * 1024, '\xBF'));
    const QString shown = window->fichaAnswerHolder->toPlainText();
    // The answer is 5 * 1024 * 1024 = 5242880 bytes. What is shown has to stay under 307200
    // characters, the length note included, and that note gives the full size.
    EXPECT_LT(shown.size(), 300 * 1024);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("... (5242880 bytes)"))) << shown.right(40).toStdString();
    EXPECT_EQ(window->fichaAnswerHolder->geometry(), place);
    EXPECT_EQ(window->fichaAnswerHolder->objectName(), QStringLiteral("fichaAnswerHolder"));
    EXPECT_FALSE(window->fichaAnswerHolder->isVisible());
}

// Headless the controls wait for the window's first showing (nobody may ever show it): what the
// window was given meanwhile is there when it is shown, as in a window built at once.
TEST_F(MainWindowTest, ControlsMadeAtTheFirstShowingHoldWhatCameBefore)
{
    // Declared before the window that will use it, so that it is destroyed after that window.
    ActivityLog laterLog;
    auto owned = std::make_unique<FakeTrayShell>();
    FakeTrayShell* laterShell = owned.get();
    MainWindow later(nullptr, std::move(owned), MainWindow::Controls::WhenShown);
    later.setLog(&laterLog);
    // 300 * 1024 = 307200 bytes, large enough to be cut, so the delayed window must also reproduce
    // the shortened text with its length note.
    const std::string bigAnswer(300 * 1024, 'x');
    // Both windows get the same calls in the same order. The fixture's window has had its controls
    // from the start and serves as the model for the other.
    for (MainWindow* w : {window.get(), &later}) {
        ActivityLog& l = w == &later ? laterLog : log;
        l.AppendLogLine("linha 1");
        w->setPollInterval(125000);
        w->setLocationText(QStringLiteral("C:\\DESP\\DB_DESPACHANTE.GDB"));
        w->setLastPollText(QStringLiteral("14/12/2025 09:00:00 - 2 processos"));
        w->setCompany(QStringLiteral("00123"), QStringLiteral("12.345.678/0001-99"));
        w->setErrors({QStringLiteral("7")});
        w->appendError(QStringLiteral("1001"));
        w->setBusy(true);
        w->setPollAnswer(test::SpelledAnswer("¿QUANTIDADE_PROC¿=1"));
        w->setFichaAnswer(bigAnswer);
        l.AppendLogLine("linha 2");
        w->ShowAtStartup();
    }
    EXPECT_FALSE(later.controlsBuilt());
    // Until the first showing the control pointers are null, so setters called before it have to
    // store their values and not touch the widgets.
    EXPECT_EQ(later.logView, nullptr);
    EXPECT_TRUE(laterShell->calls.empty()) << "no tray icon headless until the window is shown";
    EXPECT_FALSE(later.isVisible());
    EXPECT_TRUE(later.pollTimer->isActive()) << "the poll timer does not wait for the controls";

    window->showFromTray();
    later.showFromTray();
    ASSERT_TRUE(later.controlsBuilt());
    EXPECT_TRUE(later.isVisible());
    EXPECT_EQ(later.shownLogText(), window->shownLogText());
    EXPECT_TRUE(later.shownLogText().contains(QStringLiteral("linha 2")));
    const QStringList labels{QStringLiteral("lastPollLabel"), QStringLiteral("companyLabel"),
                             QStringLiteral("intervalLabel"), QStringLiteral("statusPanel2"),
                             QStringLiteral("busyLabel")};
    for (const QString& name : labels) {
        SCOPED_TRACE(name.toStdString());
        const auto* built = window->findChild<QLabel*>(name);
        const auto* made = later.findChild<QLabel*>(name);
        // Asserted before use, since findChild returns null when no label has the name.
        ASSERT_TRUE(built && made);
        EXPECT_EQ(made->text(), built->text());
        // These labels follow their text or their state, so equal geometry shows that the stored
        // values went through the same layout steps as the live ones.
        EXPECT_EQ(made->geometry(), built->geometry());
        EXPECT_EQ(made->isVisible(), built->isVisible());
    }
    // 125000 ms are 125 seconds, shown as 2 minutes and 5 seconds.
    EXPECT_EQ(later.intervalLabel->text(), QStringLiteral("Intervalo entre consultas 00:02:05"));
    // One entry from setErrors and one from appendError, kept in that order while there was no
    // list widget to hold them.
    ASSERT_EQ(later.errorList->count(), 2);
    EXPECT_EQ(later.errorList->item(1)->text(), QStringLiteral("1001"));
    EXPECT_EQ(later.pollAnswerHolder->toPlainText(), window->pollAnswerHolder->toPlainText());
    EXPECT_EQ(later.fichaAnswerHolder->toPlainText(), window->fichaAnswerHolder->toPlainText());
    EXPECT_TRUE(later.fichaAnswerHolder->toPlainText().endsWith(QStringLiteral("... (307200 bytes)")));
    EXPECT_FALSE(laterShell->calls.empty()) << "the tray icon comes with the controls";

    // From then on the window follows the log as one built at once does.
    laterLog.AppendLogLine("linha 3");
    EXPECT_TRUE(later.shownLogText().contains(QStringLiteral("linha 3")));
}

TEST_F(MainWindowTest, PollTimer)
{
    // A single-shot timer cannot fire again while a poll is still running; the next wait starts
    // when the cycle starts the timer anew.
    EXPECT_TRUE(window->pollTimer->isSingleShot());
    EXPECT_EQ(window->pollTimer->interval(), 50000);
    EXPECT_TRUE(window->pollTimer->isActive()) << "counting from the moment the window is loaded";

    QSignalSpy ticks(window.get(), &MainWindow::pollTick);
    window->setPollInterval(30);
    window->startPollTimer();
    EXPECT_TRUE(ticks.wait(2000));
    // 100 ms is more than three intervals of 30 ms, so a repeating timer would have added further
    // ticks.
    test::Pump(100);
    EXPECT_EQ(ticks.count(), 1) << "one tick, then the cycle restarts the timer";

    // The milliseconds become hours, minutes and seconds: 3725000 ms is 3725 s, that is 3600 + 2 *
    // 60 + 5, shown as 01:02:05.
    for (const auto& [ms, shown] : {std::pair{50000, "00:00:50"}, {5000, "00:00:05"}, {3725000, "01:02:05"}}) {
        window->setPollInterval(ms);
        EXPECT_EQ(window->intervalLabel->text().toStdString(), std::string("Intervalo entre consultas ") + shown);
    }
    window->setPollInterval(10000);
    window->startPollTimer();
    // After 50 ms the timer has less than its full 10000 ms left. A restart would put it back to
    // 10000 and make the comparison below fail.
    test::Pump(50);
    const int remaining = window->pollTimer->remainingTime();
    window->enablePollTimer();
    EXPECT_LE(window->pollTimer->remainingTime(), remaining) << "enabling again does not restart the interval";
    window->stopPollTimer();
    // After a stop there is no running interval to preserve, so the same call has to start the
    // timer.
    window->enablePollTimer();
    EXPECT_TRUE(window->pollTimer->isActive());
}

// On a StatusNotifierItem host the icon's one left click opens the window, and the host is given
// the tray menu to draw; on an XEmbed tray a single click does nothing, as before.
TEST(MainWindowTrayKind, ASingleClickOpensTheWindowOnlyOnAStatusNotifierHost)
{
    for (const bool statusNotifier : {false, true}) {
        SCOPED_TRACE(statusNotifier ? "StatusNotifierItem" : "XEmbed");
        auto owned = std::make_unique<QtTrayShell>();
        QtTrayShell* shell = owned.get();
        // The real shell is used here, with its two questions about the desktop answered by the
        // test: a tray is present, and its kind changes with the loop.
        shell->setAvailabilityCheck([] { return true; }, 10);
        shell->setStatusNotifierCheck([&] { return statusNotifier; });
        MainWindow window(nullptr, std::move(owned));
        window.ShowAtStartup();
        ASSERT_NE(shell->trayIcon(), nullptr);
        EXPECT_EQ(shell->trayIcon()->contextMenu(), statusNotifier ? window.trayMenu : nullptr);

        // Trigger is Qt's reason for a single click. Emitting the signal stands in for the host,
        // as there is no tray to click on offscreen.
        emit shell->trayIcon()->activated(QSystemTrayIcon::Trigger);
        EXPECT_EQ(window.isVisible(), statusNotifier);
        window.close();
        EXPECT_FALSE(window.isVisible());
        // The host's menu runs the items' commands.
        window.detailsAction->trigger();
        EXPECT_TRUE(window.isVisible());
    }
}

TEST_F(MainWindowTest, TrayAndItsMenu)
{
    // The design's order: icon and Enabled add the icon, the hint follows as a modification.
    ASSERT_EQ(shell->calls.size(), 3u);
    EXPECT_EQ(shell->calls[0].command, NotifyCommand::Delete);
    EXPECT_EQ(shell->calls[1].command, NotifyCommand::Add);
    EXPECT_TRUE(shell->calls[1].data.tip.isEmpty());
    EXPECT_EQ(shell->calls[2].command, NotifyCommand::Modify);
    EXPECT_EQ(shell->calls[2].data.tip, QStringLiteral("Vantrel"));
    EXPECT_TRUE(window->trayIcon->isEnabled());
    EXPECT_TRUE(window->trayIcon->autoShow());
    EXPECT_EQ(window->trayIcon->popupMenu(), window->trayMenu);

    const QList<QAction*> items = window->trayMenu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0], window->detailsAction);
    EXPECT_EQ(items[0]->text(), QStringLiteral("&Detalhes"));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), QStringLiteral("&Sair"));
    EXPECT_EQ(window->trayMenu->defaultAction(), window->detailsAction);
    EXPECT_EQ(window->menuImages[0].size(), QSize(16, 16));
    EXPECT_EQ(window->menuImages[1].size(), QSize(16, 16));
    EXPECT_FALSE(items[0]->icon().isNull());
    EXPECT_FALSE(items[2]->icon().isNull());

    // A double click opens the window (twice: the event, then the default item).
    shell->mouse(kWmLButtonDown);
    shell->mouse(kWmLButtonDblClk);
    EXPECT_TRUE(window->isVisible());
    window->close();
    // A right click pops the menu up; "&Sair" asks first.
    shell->mouse(kWmRButtonDown);
    // Popups are recorded and not opened, so no menu waits for input. The assertion guards the
    // index used next.
    ASSERT_EQ(shell->popups.size(), 1u);
    EXPECT_EQ(shell->popups[0].menu, window->trayMenu);
    MessageBox::setNextAnswer(MessageBox::Answer::No);
    window->exitAction->trigger();
    EXPECT_FALSE(window->exitFlag());
}

// A screen too small for the designed window (twice the scale on 1280 x 800: 640 x 400, less the
// frame) takes the missing rows from the log view: every control stays inside the window, the
// buttons above the last poll's frame, the status bar at the bottom. Where the window fits, it
// keeps its designed size and places.
TEST_F(MainWindowTest, FitsIntoAScreenTooSmallForIt)
{
    struct Case
    {
        QSize room;
        QSize window;
        int logHeight;
    };
    // Rows missing from the window come off the log view: 468 - 364 = 104 leaves 327 - 104 = 223,
    // and 468 - 368 = 100 leaves 227. The last case is also narrower than the design, so the
    // controls have to move in from the right.
    for (const Case& c : {Case{{1000, 700}, {626, 468}, 327}, Case{{626, 468}, {626, 468}, 327},
                          Case{{632, 364}, {626, 364}, 223}, Case{{560, 368}, {560, 368}, 227}}) {
        SCOPED_TRACE(std::to_string(c.room.width()) + "x" + std::to_string(c.room.height()));
        // The same window is fitted again and again, so each result has to be worked out from the
        // designed places and not from those of the previous fit.
        window->FitInto(c.room);
        EXPECT_EQ(window->size(), c.window);
        EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "still of fixed size";
        EXPECT_EQ(window->logView->height(), c.logHeight);
        const QRect inside = window->rect();
        for (QWidget* control : std::initializer_list<QWidget*>{
                 window->logView, window->showErrorsButton, window->saveButton, window->printButton,
                 window->minimiseButton, window->exitButton, window->lastPollFrame, window->intervalLabel,
                 window->statusBar, window->errorPanel})
            EXPECT_TRUE(inside.contains(control->geometry())) << control->objectName().toStdString();
        EXPECT_LT(window->logView->geometry().bottom(), window->exitButton->y());
        EXPECT_LT(window->exitButton->geometry().bottom(), window->lastPollFrame->y());
        // The "Buscando..." label shares a row with the buttons and must not run under the first
        // of them when the width shrinks.
        EXPECT_LT(window->busyLabel->geometry().right(), window->showErrorsButton->x());
        EXPECT_EQ(window->statusBar->geometry().bottom(), inside.bottom());
    }
    // With room enough again, the window has to return exactly to the design, with nothing left
    // over from the smaller fits.
    window->FitInto({1280, 1024});
    EXPECT_EQ(window->exitButton->geometry(), QRect(507, 350, 89, 23)) << "back to the design";
    EXPECT_EQ(window->logView->geometry(), QRect(1, 12, 610, 327));
}

} // namespace
// The main window is placed on the desktop's available area with its title bar in view, whatever
// the scale factor: a window larger than the area (626 x 468 at a scale of 2 on a 1280 x 800
// screen, a desktop of 640 x 400 with a panel) stands at its top left, not above it.
TEST(PlaceOnDesktop, TheWindowStaysOnTheDesktopWithItsTitleBarInView)
{
    // The expected places agree with centring on QRect::center(), which rounds down: for the first
    // case x is 1023 / 2 - 626 / 2 = 511 - 313 = 198. In the third case the same sum gives y = 199
    // - 250 = -51, which is held at the desktop's top, 0.
    const struct
    {
        QRect desktop;
        QSize frame;
        QPoint place;
    } cases[] = {
        {QRect(0, 0, 1024, 768), QSize(626, 468), QPoint(198, 149)},     // centred, as always
        {QRect(0, 24, 1280, 776), QSize(632, 500), QPoint(323, 161)},    // below a top panel
        {QRect(0, 0, 640, 400), QSize(632, 500), QPoint(3, 0)},          // taller than the desktop
        {QRect(0, 32, 640, 368), QSize(700, 500), QPoint(0, 32)},        // larger both ways, a top panel
        {QRect(1280, 0, 1024, 768), QSize(626, 468), QPoint(1478, 149)}, // a second monitor
    };
    for (const auto& c : cases) {
        const QPoint place = PlaceOnDesktop(c.desktop, c.frame);
        EXPECT_EQ(place, c.place) << c.desktop.x() << "," << c.desktop.y() << " " << c.desktop.width() << "x"
                                  << c.desktop.height() << " frame " << c.frame.width() << "x" << c.frame.height();
        // Checked for every case on top of the exact place: the frame never starts above or to the
        // left of the desktop, even when it is larger than the desktop both ways.
        EXPECT_GE(place.y(), c.desktop.top());
        EXPECT_GE(place.x(), c.desktop.left());
    }
}

} // namespace vantrel
