/*
 * Registers an environment that makes the QApplication before the first test and destroys it after
 * the last, and defines the event loop and file helpers that are not templates.
 */
#include "GuiEnvironment.h"

#include <QApplication>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>

namespace vantrel::test
{

namespace
{

// Other suites of this executable may create the application first; only one is ever made.
class GuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (QCoreApplication::instance() != nullptr) {
            return;
        }
        // The platform is chosen while the QApplication is constructed, so the variable must be
        // set before that.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { app_.reset(); }

private:
    // QApplication keeps referring to argc and argv, so both are members declared before app_ and
    // outlive it.
    int argc_ = 1;
    char name_[9] = "test_gui";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// Runs during static initialisation, before the tests start. Google Test takes ownership of the
// environment.
[[maybe_unused]] const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

void Pump(int ms)
{
    PumpUntil([] { return false; }, ms);
}

std::string ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace vantrel::test
