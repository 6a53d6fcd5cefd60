// Vantrel: lives in the notification area, polls the web service and imports the fichas that
// wait for the office into the desk system's database.

#include "config/CommandLine.h"
#include "config/Settings.h"
#include "gui/Agent.h"
#include "gui/Icons.h"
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
#include <memory>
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

} // namespace

int main(int argc, char* argv[])
{
    if (!vantrel::termination::Install()) {
        std::cerr << "vantrel: cannot watch for termination signals: " << std::strerror(errno) << "\n";
        return 1;
    }
    // No core dump: it would hold the database password and the fichas of the cycle.
    ::prctl(PR_SET_DUMPABLE, 0);
    vantrel::CommandLine options;
    try {
        options = vantrel::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const vantrel::UsageError& e) {
        std::cerr << "vantrel: " << e.what() << "\n" << vantrel::UsageText();
        return vantrel::kUsageExit;
    }
    if (options.help) {
        std::cout << vantrel::UsageText();
        return 0;
    }
    if (options.version) {
        std::cout << vantrel::kApplicationTitle << "\n";
        return 0;
    }

    if (options.check)
        return vantrel::RunSetupCheckCommand(options.root);
    const vantrel::PlatformChoice::Kind platform = vantrel::SelectPlatform(options.headless);
    if (platform == vantrel::PlatformChoice::Kind::Unusable)
        return 1;

    qInstallMessageHandler(FilterPlatformNoise);
    // Without a display nothing can ever be seen: the agent runs without Qt's GUI (no platform
    // plugin, fonts, style or windows), which is most of what an idle agent would hold in memory.
    const bool windowless = platform == vantrel::PlatformChoice::Kind::Headless;
    std::unique_ptr<QCoreApplication> app;
    if (windowless) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        vantrel::LoadQtTranslations(*app);
        // Painted only where a window can be seen.
        if (!vantrel::IsHeadless())
            QApplication::setWindowIcon(vantrel::icons::Application());
        // The main window hides instead of closing; only a confirmed exit ends the agent.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    QCoreApplication::setApplicationName("vantrel");

    const std::filesystem::path root = vantrel::ResolveRoot(options.root);
    vantrel::Settings settings;
    try {
        settings = vantrel::LoadSettings(root);
        for (const auto& problem : settings.problems)
            std::cerr << "vantrel: " << problem << "\n";
        vantrel::RequireRunSettings(settings);
    } catch (const std::exception& e) {
        vantrel::MessageBox::ErrorReport(vantrel::MessageText(e.what()));
        return 1;
    }

    vantrel::SingleInstance instance(vantrel::PathsUnder(root).tempDir);
    try {
        if (!instance.acquire()) {
            std::cerr << "vantrel: an agent already runs for " << root.string();
            if (instance.showRequestError().empty())
                std::cerr << "; asked it to show its window\n";
            else
                std::cerr << "; it could not be asked to show its window (" << instance.showRequestError() << ")\n";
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
        QObject::connect(&notifier, &QSocketNotifier::activated, &agent, [&agent, &notifier] {
            // The request stays readable: one activation is all it takes.
            notifier.setEnabled(false);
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
        QObject::connect(&instance, &vantrel::SingleInstance::showRequested, &agent, [&agent] { agent.ShowWindow(); });
        exitCode = QCoreApplication::exec();
    }
    return exitCode;
}
