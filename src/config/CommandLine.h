#pragma once

// The agent's command line: vantrel [--root DIR] [--headless | --check], --help, --version.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel
{

// A command line that cannot be followed: an unknown option, an option without its value, an
// argument where none is taken. The program prints it with the usage and exits with kUsageExit.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kUsageExit = 2;
// The agent ended itself because the service could not be reached (after the connectivity check):
// a failure, so that the desktop session's user unit or the headless unit starts it again.
inline constexpr int kExitServiceUnreachable = 69; // EX_UNAVAILABLE

struct CommandLine
{
    std::optional<std::filesystem::path> root; // --root DIR, absolute
    bool headless = false;
    bool check = false;
    bool help = false;
    bool version = false;
};

// Reads the arguments after the program's name. A relative --root is taken from the current
// folder, and the folder must exist: a root that names nothing would only fail later, and the
// socket of a relative one could not be found again. UsageError otherwise.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// A path made absolute from the current folder, without "." and ".." steps or a final separator;
// the path itself when the current folder cannot be told.
std::filesystem::path AbsolutePath(const std::filesystem::path& path);

// The usage text, ending in a line break.
std::string UsageText();

} // namespace vantrel
