// Pictures of the real windows for the documentation, and the icon files drawn by the agent's own
// code: run by scripts/screenshots. On an X display (scripts/screenshots starts Xvfb with openbox)
// each picture is read back from the X server, frame and all, as the operator sees it; offscreen
// the widgets render themselves.
//   usage: vantrel-screenshots [--icons ICON_FOLDER] PICTURE_FOLDER

#include "gui/ArrivalNotice.h"
#include "gui/ConnectivityCheck.h"
#include "gui/Icons.h"
#include "gui/MainWindow.h"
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
    // Events are handled in slices of at most 10 ms until the deadline passes, so timers, paints
    // and window manager replies that arrive meanwhile are served. The short sleep keeps the loop
    // from spinning at full load.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// Writes one picture of a window into the folder and throws if the file cannot be written, which
// ends the run through the handler in main.
void Save(QWidget& window, const QString& folder, const char* name)
{
    QPixmap picture;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Time for the window manager to map and frame the window and for it to paint.
        window.raise();
        Pump(400);
        const QRect frame = window.frameGeometry();
        // Window 0 stands for the whole screen, so the frame rectangle is cut out of what is
        // really displayed. Anything lying over the window would be in the picture too, hence the
        // raise and the wait above.
        picture = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    } else {
        picture = window.grab();
    }
    const QString file = QDir(folder).filePath(QString::fromUtf8(name));
    if (!picture.save(file))
        throw std::runtime_error("cannot write " + file.toStdString());
}

// Stands in for the system tray: it accepts each command and shows nothing, so the main window can
// be built where no tray exists.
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

void ShootMainWindow(const QString& folder)
{
    // The log is declared before the window that gets its address, so it is destroyed after it.
    ActivityLog log;
    const DateTime day = DateTime::Date(2025, 12, 14);
    int second = 0;
    for (const char* ficha : {"48213", "48214", "48217", "48220", "48221", "48225"}) {
        DateTime at = day;
        at.hour = 9;
        // The running total of seconds is split into minutes and seconds. The fourth ficha has 3 *
        // 53 = 159 seconds, which gives 09:14:39.
        at.minute = 12 + second / 60;
        at.second = second % 60;
        second += 53;
        log.AppendLogLine(ActivityLog::CompletionLinePlain(at, ficha, "ABC1D23"));
    }
    DateTime failedAt = day;
    failedAt.hour = 9;
    failedAt.minute = 19;
    log.AppendLogLine(ActivityLog::FailureLine(failedAt, "48230"));

    MainWindow window(nullptr, std::make_unique<NoTray>());
    window.setLog(&log);
    window.setLocationText(QStringLiteral("servidor:/dados/despachante/"));
    window.setStatusLines(QStringLiteral("14/12/25 09:19:40 - Processo encontrado.  Placa: ABC1D23"),
                          QStringLiteral("Empresa: SSP = 00123  CPF/CNPJ = 12.345.678/0001-99"));
    window.show();
    Pump(50);
    Save(window, folder, "main-window.png");

    window.appendError(QStringLiteral("48230"));
    window.appendError(QStringLiteral("48232"));
    window.onShowErrorsClicked();
    window.setBusy(true);
    Pump(50);
    Save(window, folder, "main-window-errors.png");

    // popup returns at once, where exec would block here until the menu was closed, before the
    // picture could be taken.
    window.trayMenu->popup(QPoint(0, 0));
    Pump(50);
    Save(*window.trayMenu, folder, "tray-menu.png");
    window.trayMenu->hide();
}

// Drives the check by hand through its failing states. The counters are reset before and after
// because they outlive the window object.
void ShootConnectivityCheck(const QString& folder)
{
    ConnectivityCheck::ResetCountersForTests();
    ConnectivityCheck window("http://servico.exemplo/transacao.php");
    window.setConnectionAttempt([] { return false; });
    window.setUnattended(false);
    window.show();
    // With the timers stopped, the attempts and progress steps come from the calls below and not
    // from the clock, so the picture does not depend on how fast the machine is.
    window.attemptTimer->stop();
    window.progressTimer->stop();
    window.CheckConnection();
    window.attemptTimer->stop();
    for (int step = 0; step < 3; ++step) {
        window.onProgressTimeout();
    }
    Pump(50);
    Save(window, folder, "connectivity-check-attempt.png");
    window.CheckConnection();
    window.CheckConnection();
    window.progressTimer->stop();
    Pump(50);
    Save(window, folder, "connectivity-check-given-up.png");
    window.onOkClicked();
    ConnectivityCheck::ResetCountersForTests();
}

void ShootArrivalNotice(const QString& folder)
{
    icons::InitResources();
    ArrivalNotice notice;
    ArrivalNotice::Timing timing;
    // The roll timing is cut to 1 ms so that the short wait below is enough before the picture.
    timing.rollMs = 1;
    notice.setTiming(timing);
    notice.ShowArrival();
    Pump(50);
    Save(notice, folder, "arrival-notice.png");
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
        // An --icons without a folder after it falls through to the usage error, as does a second
        // picture folder.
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
    // The platform is read when QApplication is constructed, so the default has to be set before
    // that. A value already in the environment is kept, which is how the X display is chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Windows are closed between pictures, and the last one closing must not ask the application
    // to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        if (!icons.isEmpty())
            vantrel::IconFiles(icons);
        if (!QDir().mkpath(pictures))
            throw std::runtime_error("cannot create " + pictures.toStdString());
        vantrel::ShootMainWindow(pictures);
        vantrel::ShootConnectivityCheck(pictures);
        vantrel::ShootArrivalNotice(pictures);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel-screenshots: %s\n", e.what());
        return 1;
    }
    return 0;
}
