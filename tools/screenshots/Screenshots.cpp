// Pictures of the real windows for the documentation, and the icon files drawn by the agent's own
// code: run by scripts/screenshots. On an X display (scripts/screenshots starts Xvfb with openbox)
// each picture is read back from the X server, frame and all, as the operator sees it; offscreen
// the widgets render themselves.
//   usage: vantrel-screenshots [--icons ICON_FOLDER] PICTURE_FOLDER

#include "gui/AvisoChegada.h"
#include "gui/Icons.h"
#include "gui/conecta.h"
#include "gui/principal.h"
#include "import/ActivityLog.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vantrel
{
namespace
{

// Runs the event loop for ms milliseconds.
void Pump(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

void Save(QWidget& window, const QString& folder, const char* name)
{
    QPixmap picture;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Time for the window manager to map and frame the window and for it to paint.
        window.raise();
        Pump(400);
        const QRect frame = window.frameGeometry();
        picture = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    } else {
        picture = window.grab();
    }
    const QString file = QDir(folder).filePath(QString::fromUtf8(name));
    if (!picture.save(file))
        throw std::runtime_error("cannot write " + file.toStdString());
}

class NoTray : public TrayShell
{
public:
    bool notify(NotifyCommand, const NotifyIconData&) override { return true; }
};

void IconFiles(const QString& folder)
{
    if (!QDir().mkpath(folder) || !icons::WriteIconFiles(folder))
        throw std::runtime_error("cannot write the icon files to " + folder.toStdString());
}

void MainWindow(const QString& folder)
{
    ActivityLog log;
    const DateTime day = DateTime::Date(2025, 12, 14);
    int second = 0;
    for (const char* ficha : {"48213", "48214", "48217", "48220", "48221", "48225"}) {
        DateTime at = day;
        at.hour = 9;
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
    window.setLog(&log);
    window.setLocationText(QStringLiteral("servidor:/dados/despachante/"));
    window.setStatusLines(QStringLiteral("14/12/25 09:19:40 - Processo encontrado.  Placa: ABC1D23"),
                          QStringLiteral("Empresa: SSP = 00123  CPF/CNPJ = 12.345.678/0001-99"));
    window.show();
    Pump(50);
    Save(window, folder, "principal.png");

    window.appendError(QStringLiteral("48230"));
    window.appendError(QStringLiteral("48232"));
    window.BitBtn3Click();
    window.setBusy(true);
    Pump(50);
    Save(window, folder, "principal-erros.png");

    window.miniMenu->popup(QPoint(0, 0));
    Pump(50);
    Save(*window.miniMenu, folder, "menu-bandeja.png");
    window.miniMenu->hide();
}

void ConnectivityCheck(const QString& folder)
{
    TFrmConecta::ResetCountersForTests();
    TFrmConecta window("http://servico.exemplo/transacao.php");
    window.setConnectionAttempt([] { return false; });
    window.setUnattended(false);
    window.show();
    window.tmConexao->stop();
    window.tmProgresso->stop();
    window.CheckConnection();
    window.tmConexao->stop();
    for (int step = 0; step < 3; ++step) {
        window.tmProgressoTimer();
    }
    Pump(50);
    Save(window, folder, "conecta-tentativa.png");
    window.CheckConnection();
    window.CheckConnection();
    window.tmProgresso->stop();
    Pump(50);
    Save(window, folder, "conecta-informacao.png");
    window.SpeedButton1Click();
    TFrmConecta::ResetCountersForTests();
}

void ArrivalNotice(const QString& folder)
{
    icons::InitResources();
    TFrmAvisoChegada notice;
    TFrmAvisoChegada::Timing timing;
    timing.rollMs = 1;
    notice.setTiming(timing);
    notice.ShowArrivalNotice();
    Pump(50);
    Save(notice, folder, "aviso-chegada.png");
    notice.close();
}

} // namespace
} // namespace vantrel

int main(int argc, char** argv)
{
    QString icons;
    QString pictures;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--icons" && i + 1 < argc)
            icons = QString::fromLocal8Bit(argv[++i]);
        else if (pictures.isEmpty() && !arg.starts_with("-"))
            pictures = QString::fromLocal8Bit(argv[i]);
        else
            usage = true;
    }
    if (usage || pictures.isEmpty()) {
        std::fprintf(stderr, "usage: vantrel-screenshots [--icons ICON_FOLDER] PICTURE_FOLDER\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        if (!icons.isEmpty())
            vantrel::IconFiles(icons);
        if (!QDir().mkpath(pictures))
            throw std::runtime_error("cannot create " + pictures.toStdString());
        vantrel::MainWindow(pictures);
        vantrel::ConnectivityCheck(pictures);
        vantrel::ArrivalNotice(pictures);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel-screenshots: %s\n", e.what());
        return 1;
    }
    return 0;
}
