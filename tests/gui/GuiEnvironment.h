#pragma once

// The one QApplication of the test executable, created before the first test (offscreen unless a
// platform is named), and small helpers of the window tests.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <filesystem>
#include <string>

namespace vantrel::test
{

// Runs the event loop until done() or ms milliseconds; returns done(). Timers fire meanwhile.
template <typename Predicate> bool PumpUntil(Predicate done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

// Runs the event loop for ms milliseconds.
void Pump(int ms);

std::string ReadBytes(const std::filesystem::path& file);

} // namespace vantrel::test
