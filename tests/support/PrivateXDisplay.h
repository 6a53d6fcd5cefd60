#pragma once

// A real X display for one test process: Xvfb on a display number the server picks itself
// (-displayfd), so parallel tests never collide, with the openbox window manager on it, as on an
// operator's desktop. Both are stopped by the destructor.

#include "support/ChildProcess.h"

#include <memory>
#include <string>

namespace vantrel::test
{

class PrivateXDisplay
{
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

    // Throws std::runtime_error when the server or the window manager does not come up.
    PrivateXDisplay();
    ~PrivateXDisplay();
    PrivateXDisplay(const PrivateXDisplay&) = delete;
    PrivateXDisplay& operator=(const PrivateXDisplay&) = delete;

    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }

    // The first of the programs this needs (and the tests use to look at windows) that is not
    // installed; empty when all are.
    static std::string MissingProgram();

private:
    std::string name_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> windowManager_;
};

} // namespace vantrel::test
