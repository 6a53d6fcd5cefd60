// Pictures of the real windows for the documentation. They run only when asked (scripts/screenshots
// sets VANTREL_SCREENSHOT_DIR, and VANTREL_ICON_DIR to refresh the icon files). On an X display
// (scripts/screenshots starts Xvfb with openbox) each picture is read back from the X server,
// frame and all, as the operator sees it; offscreen the widgets render themselves.

#include "GuiEnvironment.h"
#include "gui/Icons.h"
#include "gui/principal.h"
#include "import/ActivityLog.h"
#include "gui/AvisoChegada.h"
#include "gui/conecta.h"

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <gtest/gtest.h>

namespace vantrel
{
namespace
{

// An unset variable gives an empty string, which the tests take as the sign to skip.
QString FolderFromEnvironment(const char* name)
{
    return qEnvironmentVariable(name);
}

// ASSERT_TRUE needs a function that returns void. When it fails it leaves only Save, so the
// calling test goes on to its next picture.
void Save(QWidget& window, const QString& folder, const char* name)
{
    QPixmap picture;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Time for the window manager to map and frame the window and for it to paint.
        window.raise();
        test::Pump(400);
        const QRect frame = window.frameGeometry();
        // Window 0 is the root window, so the rectangle is cut out of the screen itself: the title
        // bar is in it, but so would be anything lying over the window, which is why it was raised
        // first.
        picture = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    } else {
        picture = window.grab();
    }
    const QString file = QDir(folder).filePath(QString::fromUtf8(name));
    ASSERT_TRUE(picture.save(file)) << file.toStdString();
}

// Answers true to each command and shows nothing, so the main window can be built and pictured
// without a tray.
class NoTray : public TrayShell
{
public:
    bool notify(NotifyCommand, const NotifyIconData&) override { return true; }
};

TEST(Screenshots, IconFiles)
{
    const QString folder = FolderFromEnvironment("VANTREL_ICON_DIR");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "VANTREL_ICON_DIR not set";
    }
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(icons::WriteIconFiles(folder));
}

TEST(Screenshots, MainWindow)
{
    const QString folder = FolderFromEnvironment("VANTREL_SCREENSHOT_DIR");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "VANTREL_SCREENSHOT_DIR not set";
    }
    ActivityLog log;
    // Fixed times keep the log lines in the picture the same from one run to the next.
    const DateTime day = DateTime::Date(2025, 12, 14);
    int second = 0;
    for (const char* ficha : {"48213", "48214", "48217", "48220", "48221", "48225"}) {
        DateTime at = day;
        at.hour = 9;
        // The entries are 53 seconds apart: the third has second = 106 and becomes 09:13:46, the
        // sixth has 265 and becomes 09:16:25, still before the failure at 09:19.
        at.minute = 12 + second / 60;
        at.second = second % 60;
        second += 53;
        log.AppendLogLine(ActivityLog::CompletionLinePlain(at, ficha, "ABC1D23"));
    }
    DateTime failedAt = day;
    failedAt.hour = 9;
    failedAt.minute = 19;
    log.AppendLogLine(ActivityLog::FailureLine(failedAt, "48230"));

    TFrmPrincipal window(nullptr, std::make_unique<NoTray>());
    // The window gets a pointer to the log. The log is declared first and so is destroyed after
    // the window.
    window.setLog(&log);
    window.setLocationText(QStringLiteral("servidor:/dados/despachante/"));
    window.setStatusLines(QStringLiteral("14/12/25 09:19:40 - Processo encontrado.  Placa: ABC1D23"),
                          QStringLiteral("Empresa: SSP = 00123  CPF/CNPJ = 12.345.678/0001-99"));
    window.show();
    test::Pump(50);
    Save(window, folder, "principal.png");

    // From here on the window changes for the second picture, so principal.png has to be saved
    // before this.
    window.appendError(QStringLiteral("48230"));
    window.appendError(QStringLiteral("48232"));
    window.BitBtn3Click();
    window.setBusy(true);
    test::Pump(50);
    Save(window, folder, "principal-erros.png");

    // popup returns at once, where exec would wait for a choice, so the picture can be taken while
    // the menu is open.
    window.miniMenu->popup(QPoint(0, 0));
    test::Pump(50);
    Save(*window.miniMenu, folder, "menu-bandeja.png");
    window.miniMenu->hide();
}

TEST(Screenshots, ConnectivityCheck)
{
    const QString folder = FolderFromEnvironment("VANTREL_SCREENSHOT_DIR");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "VANTREL_SCREENSHOT_DIR not set";
    }
    // The counters belong to the class and outlive the window. They are reset here for a known
    // start and again at the end for the tests that follow.
    TFrmConecta::ResetCountersForTests();
    TFrmConecta window("http://servico.exemplo/transacao.php");
    // Each attempt fails at once without using the network, so the pictures do not depend on a
    // connection.
    window.setConnectionAttempt([] { return false; });
    window.setUnattended(false);
    window.show();
    // With the timers stopped, only the direct calls below move the window on, and the pictures do
    // not depend on how long the event loop runs.
    window.tmConexao->stop();
    window.tmProgresso->stop();
    window.CheckConnection();
    // Stopped again after the check, so that it cannot fire while the event loop runs for the
    // picture.
    window.tmConexao->stop();
    for (int step = 0; step < 3; ++step) {
        window.tmProgressoTimer();
    }
    test::Pump(50);
    Save(window, folder, "conecta-tentativa.png");
    // Together with the check before the first picture these make three direct checks, each with a
    // failing attempt.
    window.CheckConnection();
    window.CheckConnection();
    window.tmProgresso->stop();
    test::Pump(50);
    Save(window, folder, "conecta-informacao.png");
    window.SpeedButton1Click();
    TFrmConecta::ResetCountersForTests();
}

TEST(Screenshots, ArrivalNotice)
{
    const QString folder = FolderFromEnvironment("VANTREL_SCREENSHOT_DIR");
    if (folder.isEmpty()) {
        GTEST_SKIP() << "VANTREL_SCREENSHOT_DIR not set";
    }
    icons::InitResources();
    TFrmAvisoChegada notice;
    TFrmAvisoChegada::Timing timing;
    // The short rollMs is set before the notice is shown, so that it can be in place within the 50
    // ms pumped before the picture.
    timing.rollMs = 1;
    notice.setTiming(timing);
    notice.ShowArrivalNotice();
    test::Pump(50);
    Save(notice, folder, "aviso-chegada.png");
    notice.close();
}

} // namespace
} // namespace vantrel
