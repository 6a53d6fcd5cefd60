// Vantrel: lives in the notification area, polls the web service and imports the fichas that
// wait for the office into the desk system's database.

#include "app/Agent.h"
#include "app/MessageBox.h"
#include "app/Settings.h"
#include "app/SingleInstance.h"
#include "app/principal.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstring>
#include <iostream>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The two ends of a socket pair: the signal handler writes to [1] and the event loop watches [0].
// It is global because a handler receives nothing but the signal number, and stays at -1 until
// main opens the pair.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where most library and Qt calls are forbidden. write is allowed there,
// so the handler only sends a byte and leaves the exit to the event loop.
void OnTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(g_signalPipe[1], &byte, 1);
}

void Usage()
{
    std::cout << "usage: vantrel [--root DIR]\n"
                 "  --root DIR   the install root (else $VANTREL_ROOT, else "
              << vantrel::kDefaultRoot
              << ")\n"
                 "Settings: DIR/Config/vantrel.ini ([service] host, [database] user and password_file,\n"
                 "[poll] interval_ms); the database password may also come from $ISC_PASSWORD.\n";
}

} // namespace

int main(int argc, char* argv[])
{
    std::optional<std::string> rootOption;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            rootOption = argv[++i];
        } else if (arg.rfind("--root=", 0) == 0) {
            // 7 is the length of "--root=", so "--root=/srv/x" yields "/srv/x".
            rootOption = arg.substr(7);
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--version") {
            std::cout << vantrel::kApplicationTitle << "\n";
            return 0;
        }
    }

    // Built after the arguments are read, so --help and --version answer without a display, and
    // before the settings are loaded, because a failure there is shown in a window.
    QApplication app(argc, argv);
    QApplication::setApplicationName("vantrel");
    QApplication::setApplicationDisplayName(QString::fromUtf8(vantrel::kApplicationTitle));
    // The main window hides instead of closing; only a confirmed exit ends the agent.
    QApplication::setQuitOnLastWindowClosed(false);

    const std::filesystem::path root = vantrel::ResolveRoot(rootOption);
    vantrel::Settings settings;
    try {
        settings = vantrel::LoadSettings(root);
    } catch (const std::exception& e) {
        vantrel::MessageBox::ErrorReport(vantrel::MessageText(e.what()));
        return 1;
    }

    vantrel::SingleInstance instance(vantrel::PathsUnder(root).tempDir);
    if (!instance.acquire()) {
        std::cerr << "vantrel: an agent already runs for " << root.string() << "; asked it to show its window\n";
        return 0;
    }

    // Opened before the handlers are installed, so a signal finds a valid descriptor to write to.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        std::cerr << "vantrel: socketpair: " << std::strerror(errno) << "\n";
        return 1;
    }
    struct sigaction action{};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets an interrupted system call resume where it can, instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    int exitCode = 0;
    {
        vantrel::Agent agent(settings);
        QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
        // Taking the byte off the socket matters: while it stays unread, the notifier would keep
        // firing.
        QObject::connect(&notifier, &QSocketNotifier::activated, &agent, [&agent] {
            char byte;
            [[maybe_unused]] auto n = ::read(g_signalPipe[0], &byte, 1);
            agent.RequestExit();
        });
        // A value from Start is the exit code, and the event loop is then not entered. The inner
        // scope destroys the notifier and the agent while the QApplication still exists.
        if (const auto stop = agent.Start())
            return *stop;
        QObject::connect(&instance, &vantrel::SingleInstance::showRequested, &agent,
                         [&agent] { agent.window().TrayLeftBtnDblClick(); });
        exitCode = QApplication::exec();
    }
    return exitCode;
}
