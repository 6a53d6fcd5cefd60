#pragma once

// What the tests of the real agent on a desktop start besides it and its X display (RealDisplay):
// a private session bus, a session manager; each a program whose first output line the test needs.
// Stopped when the test ends.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <functional>
#include <memory>

namespace vantrel::test
{

class StartedProgram
{
public:
    ~StartedProgram()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }
    // Starts the program and waits for its first line; false when none came.
    bool start(const QString& program, const QStringList& arguments)
    {
        process.start(program, arguments);
        if (!process.waitForStarted(5000))
            return false;
        firstLine = readLine(15000);
        return !firstLine.isEmpty();
    }
    // The next line of its output, empty after ms milliseconds without one.
    QString readLine(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
            process.waitForReadyRead(50);
        return process.canReadLine() ? QString::fromUtf8(process.readLine()).trimmed() : QString();
    }

    QProcess process;
    QString firstLine;
};

// The one QCoreApplication a test needs for its event loop, when the test program has none.
inline std::unique_ptr<QCoreApplication> EnsureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return nullptr;
    static int argc = 1;
    static char name[] = "test_e2e";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

// Runs the event loop until done() or ms milliseconds; returns done().
inline bool PumpUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return done();
}

} // namespace vantrel::test
