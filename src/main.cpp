// Vantrel: lives in the notification area, polls the web service and imports the fichas that
// wait for the office into the desk system's database.

#include "config/Settings.h"
#include "gui/Agent.h"
#include "gui/Icons.h"
#include "gui/MainWindow.h"
#include "gui/MessageBox.h"
#include "gui/Platform.h"
#include "gui/QtTranslations.h"
#include "gui/SingleInstance.h"
#include "gui/Termination.h"
#include "import/SetupCheck.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstring>
#include <iostream>
#include <sys/prctl.h>

namespace
{

// Headless, the offscreen platform says for every roll of the arrival notice that it cannot
// raise windows or set masks; that is expected there and would drown the agent's own messages.
void FilterPlatformNoise(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    if (type == QtWarningMsg && offscreen && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    std::cerr << qPrintable(qFormatLogMessage(type, context, message)) << std::endl;
}

void Usage()
{
    std::cout << "usage: vantrel [--root DIR] [--headless | --check]\n"
                 "  --root DIR   the install root (else $VANTREL_ROOT, else "
              << vantrel::kDefaultRoot
              << ")\n"
                 "  --headless   run without a display (also chosen when DISPLAY and WAYLAND_DISPLAY are unset)\n"
                 "  --check      check the setup step by step (settings, database, company, one poll) and exit\n"
                 "Settings: DIR/Config/vantrel.ini ([service] host, timeout_ms, a request's whole time-out,\n"
                 "default 120000, and max_answer_bytes, the largest answer taken, default 16777216;\n"
                 "[database] user and password_file; [poll] interval_ms); the database password may also\n"
                 "come from $ISC_PASSWORD. See vantrel(1).\n";
}

} // namespace

int main(int argc, char* argv[])
{
    if (!vantrel::termination::Install()) {
        std::cerr << "vantrel: cannot watch for termination signals: " << std::strerror(errno) << "\n";
        return 1;
    }
    // No core dump: it would hold the database password and the fichas of the cycle.
    ::prctl(PR_SET_DUMPABLE, 0);
    std::optional<std::string> rootOption;
    bool headless = false;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            rootOption = argv[++i];
        } else if (arg.rfind("--root=", 0) == 0) {
            rootOption = arg.substr(7);
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--headless") {
            headless = true;
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "--version") {
            std::cout << vantrel::kApplicationTitle << "\n";
            return 0;
        }
    }

    if (check)
        return vantrel::RunSetupCheckCommand(rootOption);
    if (!vantrel::SelectPlatform(headless))
        return 1;

    qInstallMessageHandler(FilterPlatformNoise);
    QApplication app(argc, argv);
    vantrel::LoadQtTranslations(app);
    QApplication::setApplicationName("vantrel");
    QApplication::setWindowIcon(vantrel::icons::Application());
    // The main window hides instead of closing; only a confirmed exit ends the agent.
    QApplication::setQuitOnLastWindowClosed(false);

    const std::filesystem::path root = vantrel::ResolveRoot(rootOption);
    vantrel::Settings settings;
    try {
        settings = vantrel::LoadSettings(root);
        vantrel::RequireRunSettings(settings);
    } catch (const std::exception& e) {
        vantrel::MessageBox::ErrorReport(vantrel::MessageText(e.what()));
        return 1;
    }

    vantrel::SingleInstance instance(vantrel::PathsUnder(root).tempDir);
    try {
        if (!instance.acquire()) {
            std::cerr << "vantrel: an agent already runs for " << root.string() << "; asked it to show its window\n";
            return 0;
        }
    } catch (const std::exception& e) {
        vantrel::MessageBox::ErrorReport(vantrel::MessageText(e.what()));
        return 1;
    }

    int exitCode = 0;
    {
        vantrel::Agent agent(settings);
        QSocketNotifier notifier(vantrel::termination::fd(), QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &agent, [&agent] {
            if (vantrel::termination::Requested())
                agent.RequestExit();
        });
        try {
            if (const auto stop = agent.Start())
                return *stop;
        } catch (const std::exception& e) {
            vantrel::MessageBox::ErrorReport(vantrel::MessageText(e.what()));
            return 1;
        }
        QObject::connect(&instance, &vantrel::SingleInstance::showRequested, &agent,
                         [&agent] { agent.window().showFromTray(); });
        exitCode = QApplication::exec();
    }
    return exitCode;
}
