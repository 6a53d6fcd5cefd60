/*
 * Runs a private cupsd out of one fresh folder and drives it with the CUPS command-line tools. The
 * constructor makes the folder, writes both configuration files, starts the scheduler and polls it
 * until it answers, so queues can be added as soon as it returns. The queue methods hand env() to
 * each command, which points it at this scheduler's socket instead of the system's. Printed jobs
 * end up under out/, at paths that output() derives from the queue's name alone.
 */
#include "support/PrivateCups.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace vantrel::test
{

namespace fs = std::filesystem;

namespace
{

// The generic PDF printer of Debian's cups-filters: a job comes out as PDF behind a PJL header
// that names the job.
constexpr const char* kDriver = "/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd";
constexpr auto kStartTimeout = std::chrono::seconds(20);

void WriteLines(const fs::path& file, const std::vector<std::string>& lines)
{
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& line : lines) {
        out << line << '\n';
    }
    // A stream's error state sticks, so one check after the loop covers the open and all writes.
    // The flush brings out a full disk here, not unseen in the stream's destructor.
    if (!out || !out.flush()) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void Require(const CommandResult& result, const std::string& what)
{
    if (result.exitCode != 0) {
        throw std::runtime_error(what + " failed: " + result.output);
    }
}

} // namespace

std::string PrivateCups::MissingPiece()
{
    for (const char* program : {"cupsd", "lpadmin", "cupsreject", "lpstat", "pdftotext", "pdfinfo"}) {
        if (!HaveProgram(program)) {
            return program;
        }
    }
    if (!fs::exists(kDriver)) {
        return kDriver;
    }
    return {};
}

PrivateCups::PrivateCups()
{
    // In /tmp: the socket's path must stay short (108 bytes at most).
    char name[] = "/tmp/vantrel-cups-XXXXXX";
    if (::mkdtemp(name) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    root_ = name;
    socket_ = (root_ / "cups.sock").string();
    // The scheduler runs the filters as its unprivileged user: the folders must be open to it.
    ::chmod(root_.c_str(), 0755);
    // The explicit chmod is needed because the umask cuts the mode of a new folder: under umask
    // 077 it would be 0700.
    for (const char* dir : {"conf", "spool", "cache", "state", "log", "out"}) {
        fs::create_directories(root_ / dir);
        ::chmod((root_ / dir).c_str(), 0755);
    }
    fs::create_directories(root_ / "tmp");
    ::chmod((root_ / "tmp").c_str(), 01777);
    const std::string r = root_.string();
    // FileDevice Yes is what lets cupsd accept the file: addresses that addQueue() gives its
    // queues.
    WriteLines(root_ / "conf" / "cups-files.conf",
               {"ServerRoot " + r + "/conf", "RequestRoot " + r + "/spool", "TempDir " + r + "/tmp",
                "CacheDir " + r + "/cache", "StateDir " + r + "/state", "ErrorLog " + r + "/log/error_log",
                "AccessLog " + r + "/log/access_log", "PageLog " + r + "/log/page_log", "FileDevice Yes",
                "SystemGroup root"});
    // Anyone who reaches the socket may do anything: the socket is in a folder of this test.
    WriteLines(root_ / "conf" / "cupsd.conf",
               {"LogLevel info", "Listen " + socket_, "Browsing No", "DefaultAuthType None", "<Location />",
                "Order allow,deny", "Allow all", "</Location>", "<Policy default>", "<Limit All>", "Order deny,allow",
                "</Limit>", "</Policy>"});
    // With -f cupsd stays in the foreground, so this child is the scheduler itself and running()
    // below speaks for it.
    cupsd_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"cupsd", "-f", "-c", r + "/conf/cupsd.conf", "-s", r + "/conf/cups-files.conf"},
        std::vector<std::string>{}, root_ / "log" / "cupsd.out");
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        const CommandResult state = RunCommand({"lpstat", "-r"}, env());
        if (state.exitCode == 0 && state.output.find("scheduler is running") != std::string::npos) {
            break;
        }
        // A cupsd that has ended stops the wait at once. The log is read before the folder goes,
        // and the cleanup is done here because a throwing constructor never gets its destructor
        // run.
        if (!cupsd_->running() || std::chrono::steady_clock::now() > deadline) {
            const std::string log = errorLog();
            cupsd_.reset();
            std::error_code ignored;
            fs::remove_all(root_, ignored);
            throw std::runtime_error("cupsd did not start: " + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PrivateCups::~PrivateCups()
{
    // The scheduler goes first, as it still writes into the folder.
    cupsd_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void PrivateCups::addQueue(const std::string& queue)
{
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, before it
    // lpadmin would take it as a wish for encryption.
    Require(RunCommand({"lpadmin", "-p", queue, "-E", "-v", "file://" + output(queue).string(), "-P", kDriver}, env()),
            "lpadmin -p " + queue);
}

void PrivateCups::setDefault(const std::string& queue)
{
    Require(RunCommand({"lpadmin", "-d", queue}, env()), "lpadmin -d " + queue);
}

void PrivateCups::rejectJobs(const std::string& queue, const std::string& reason)
{
    Require(RunCommand({"cupsreject", "-r", reason, queue}, env()), "cupsreject " + queue);
}

fs::path PrivateCups::output(const std::string& queue) const
{
    return root_ / "out" / (queue + ".out");
}

std::string PrivateCups::errorLog() const
{
    // A file that cannot be opened adds no text, so this also works before cupsd has written its
    // log.
    std::string text;
    for (const char* file : {"log/cupsd.out", "log/error_log"}) {
        std::ifstream in(root_ / file);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

} // namespace vantrel::test
