/*
 * Turns the program's arguments into a CommandLine record and supplies the usage text. Parsing
 * goes from left to right and stops at the first argument it cannot follow by throwing UsageError,
 * so a returned record comes from arguments that were all understood. A root folder is made
 * absolute and checked on disk as soon as it is met, while the other options are only noted as
 * flags for the caller to act on.
 */
#include "config/CommandLine.h"

#include "config/BuildInfo.h"

#include <system_error>

namespace fs = std::filesystem;

namespace vantrel
{

namespace
{

fs::path ExistingFolder(const std::string& value)
{
    if (value.empty())
        throw UsageError("--root needs a folder");
    const fs::path folder = AbsolutePath(value);
    std::error_code ec;
    // The error_code overload reports a folder that cannot be examined as false instead of
    // throwing, so that case ends in the same UsageError as a missing one.
    if (!fs::is_directory(folder, ec))
        throw UsageError("--root " + value + ": no such folder");
    return folder;
}

} // namespace

fs::path AbsolutePath(const fs::path& path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return path;
    absolute = absolute.lexically_normal();
    // Normalising leaves a final separator in place: "/srv/x/" has no file name, and its parent
    // path is "/srv/x". The root "/" has no relative part and is left alone.
    if (!absolute.has_filename() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    return absolute;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    static const std::string kRootWithValue = "--root=";
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--root") {
            if (i + 1 == args.size())
                throw UsageError("--root needs a folder");
            // The increment consumes the value, so the loop does not read it as an option. When
            // --root is repeated, the last folder stands.
            line.root = ExistingFolder(args[++i]);
        } else if (arg.starts_with(kRootWithValue)) {
            line.root = ExistingFolder(arg.substr(kRootWithValue.size()));
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--headless") {
            line.headless = true;
        } else if (arg == "--check") {
            line.check = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (arg.starts_with("-")) {
            throw UsageError("unknown option " + arg);
        } else {
            throw UsageError("unexpected argument " + arg);
        }
    }
    return line;
}

std::string UsageText()
{
    // Starting from a std::string makes each + a concatenation.
    return std::string("usage: vantrel [--root DIR] [--headless | --check]\n"
                       "       vantrel --help | --version\n"
                       "  --root DIR   the install root, an existing folder (else $VANTREL_ROOT, else ") +
           kDefaultRoot +
           ")\n"
           "  --headless   run without a display (also chosen when DISPLAY and WAYLAND_DISPLAY are unset)\n"
           "  --check      check the setup step by step (settings, database, company, one poll) and exit\n"
           "Settings: DIR/Config/vantrel.ini ([service] host, timeout_ms, a request's whole time-out,\n"
           "default 120000, and max_answer_bytes, the largest answer taken, default 16777216;\n"
           "[database] user and password_file; [poll] interval_ms; [log] max_day_file_bytes, the\n"
           "largest day file loaded, default 67108864); the database password may also\n"
           "come from $ISC_PASSWORD. See vantrel(1).\n";
}

} // namespace vantrel
