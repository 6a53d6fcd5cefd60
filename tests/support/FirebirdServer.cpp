/*
 * Controls Firebird servers for tests by running shell scripts and gfix as child processes through
 * Capture, which turns a nonzero exit into an exception. The shared server is a single object
 * behind a mutex; its password is read once at the first start and kept across Stop and Start.
 * ServerDatabase and LegacyFirebirdServer each build a folder under /var/tmp, hand the database in
 * it to the server's user, and remove the folder when destroyed. Instance() starts the server only
 * when the object does not exist yet, so after Stop() it takes Start() to bring it back.
 */
#include "support/FirebirdServer.h"

#include "support/TestSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantrel::test
{

namespace
{

constexpr const char* kServerUser = "firebird";
constexpr const char* kGfix = "/usr/bin/gfix";

fs::path Script()
{
    return fs::path(VANTREL_SOURCE_DIR) / "scripts" / "firebird-server";
}

// Runs a program and returns its standard output; its standard error passes through (the script
// never writes the password there). Throws when it does not exit with 0.
std::string Capture(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // execv does no PATH search, so the first argument must be a path. A failed exec ends the
    // child with 127, which the parent reports as a failure.
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::setenv("ISQL", VANTREL_ISQL, 1);
        for (const auto& kv : env)
            ::putenv(const_cast<char*>(kv.c_str()));
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[512];
    // Reads to end of file before waiting, so a child with more output than the pipe holds is not
    // stuck. End of file comes only when every holder of the write end has closed it, including
    // background processes that inherited it.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const auto& a : args)
            command += (command.empty() ? "" : " ") + a;
        throw std::runtime_error(command + " failed with status " + std::to_string(WEXITSTATUS(status)));
    }
    // Dropping the final line breaks lets callers use the result directly as a path or compare it
    // with a word such as "running".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Guards InstancePointer(). It is held while the scripts run, so two threads cannot start or stop
// the server at once. It is not recursive: code that holds it must not call Instance().
std::mutex& ServerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unique_ptr<FirebirdServer>& InstancePointer()
{
    static std::unique_ptr<FirebirdServer> instance;
    return instance;
}

// Changes the one path given, not what lies below it, so a folder and its file each need a call.
// Giving a file to another user needs root rights.
void ChownToServer(const fs::path& path)
{
    const passwd* user = ::getpwnam(kServerUser);
    if (!user)
        throw std::runtime_error(std::string("no user ") + kServerUser);
    if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0)
        throw std::runtime_error("chown " + path.string() + ": " + std::strerror(errno));
}

// A folder under /var/tmp that user firebird can reach (the build folder may sit under a home
// folder it cannot enter).
fs::path MakeServedFolder(const std::string& prefix)
{
    const fs::path base = "/var/tmp/vantrel-server-tests";
    fs::create_directories(base);
    // Set explicitly because the mode of a newly created folder depends on the umask.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real name. It creates
    // the folder with mode 0700, which the next step widens so that the server's user can enter.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a folder for a server: " + std::string(std::strerror(errno)));
    fs::permissions(pattern, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    return pattern;
}

// A seeded desk database (CreateDeskDatabase) in a folder that user firebird can reach, both
// handed to user firebird.
void CreateServedDatabase(const fs::path& folder, const std::string& ssp, const std::string& cpfCnpj)
{
    // The file is created by the test process and so belongs to it at first; ownership can only be
    // passed on once it exists.
    const fs::path file = folder / "DB_DESPACHANTE.GDB";
    CreateDeskDatabase(file, CompanyRows(ssp, cpfCnpj));
    ChownToServer(file);
    ChownToServer(folder);
}

// GoogleTest calls TearDown after the last test, whether or not tests failed. When no test started
// the server, Stop() returns without running the script.
class ServerEnvironment : public ::testing::Environment
{
public:
    void TearDown() override { FirebirdServer::Stop(); }
};

} // namespace

FirebirdServer::FirebirdServer()
{
    Capture({Script().string(), "start"});
    passwordFile_ = Capture({Script().string(), "password"});
    password_ = ReadFileBytes(passwordFile_);
    while (!password_.empty() && (password_.back() == '\n' || password_.back() == '\r'))
        password_.pop_back();
    if (password_.empty())
        throw std::runtime_error("the server's password file " + passwordFile_.string() + " is empty");
}

FirebirdServer& FirebirdServer::Instance()
{
    std::lock_guard lock(ServerMutex());
    auto& instance = InstancePointer();
    if (!instance)
        instance.reset(new FirebirdServer());
    return *instance;
}

void FirebirdServer::Start()
{
    {
        std::lock_guard lock(ServerMutex());
        if (InstancePointer()) {
            // Started before and stopped since (a test that takes the server away): start again.
            Capture({Script().string(), "start"});
            return;
        }
    }
    // Called after the block above has released the mutex, since Instance() takes it itself.
    Instance();
}

void FirebirdServer::Stop()
{
    std::lock_guard lock(ServerMutex());
    if (!InstancePointer())
        return; // never started by this process
    // The object is kept: its existence tells Start() to run the script again, and references to
    // the password stay valid.
    Capture({Script().string(), "stop"});
}

bool FirebirdServer::Running()
{
    // A status script that exits with a nonzero code counts as not running. Neither the mutex nor
    // the instance is involved, so asking does not start a server.
    try {
        return Capture({Script().string(), "status"}) == "running";
    } catch (const std::exception&) {
        return false;
    }
}

// GoogleTest takes ownership of the environment and deletes it. Registration has to happen before
// RUN_ALL_TESTS.
void RegisterFirebirdServerEnvironment()
{
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
}

ServerDatabase::ServerDatabase(const std::string& ssp, const std::string& cpfCnpj)
{
    // Comes first so that a server that cannot start throws before a folder is made.
    const std::string& password = FirebirdServer::Instance().password();
    folder_ = MakeServedFolder("server-db");
    CreateServedDatabase(folder_, ssp, cpfCnpj);
    settings_ = DeskSettings(name(), password);
}

ServerDatabase::~ServerDatabase()
{
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string ServerDatabase::name() const
{
    return std::string(kServerHost) + ":" + file().string();
}

void ServerDatabase::gfix(const std::vector<std::string>& options) const
{
    std::vector<std::string> args{kGfix};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(name());
    // The password travels in the child's environment, never on a command line.
    Capture(args, {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + FirebirdServer::Instance().password()});
}

LegacyFirebirdServer::LegacyFirebirdServer(int port) : folder_(MakeServedFolder("legacy-server")), port_(port)
{
    const fs::path script = fs::path(VANTREL_SOURCE_DIR) / "scripts" / "firebird-legacy-server";
    // A constructor that throws gets no destructor call, so the handler stops the server and
    // removes the folder itself. The inner try keeps a failing stop from replacing the first
    // error, which is then rethrown.
    try {
        Capture({script.string(), "start", (folder_ / "server").string(), std::to_string(port_)});
        password_ = ReadFileBytes(folder_ / "server" / "SYSDBA.password");
    } catch (...) {
        // A server that started but never answered is ended too.
        try {
            Capture({script.string(), "stop", (folder_ / "server").string()});
        } catch (const std::exception&) {
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        throw;
    }
    while (!password_.empty() && (password_.back() == '\n' || password_.back() == '\r'))
        password_.pop_back();
}

LegacyFirebirdServer::~LegacyFirebirdServer()
{
    const fs::path script = fs::path(VANTREL_SOURCE_DIR) / "scripts" / "firebird-legacy-server";
    try {
        Capture({script.string(), "stop", (folder_ / "server").string()});
    } catch (const std::exception& e) {
        // A destructor must not throw, so a failed stop is recorded as a test failure instead. The
        // folder is removed after the stop because the server's own files are in it.
        ADD_FAILURE() << e.what();
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string LegacyFirebirdServer::host() const
{
    return std::string(kServerHost) + "/" + std::to_string(port_);
}

fs::path LegacyFirebirdServer::CreateDatabase(const std::string& ssp, const std::string& cpfCnpj)
{
    // The subfolder name is fixed, so a second call on the same object targets the same database
    // file.
    const fs::path folder = folder_ / "db";
    fs::create_directories(folder);
    CreateServedDatabase(folder, ssp, cpfCnpj);
    return folder;
}

db::ConnectionSettings LegacyFirebirdServer::settings(const fs::path& databaseFolder) const
{
    return DeskSettings(host() + ":" + (databaseFolder / "DB_DESPACHANTE.GDB").string(), password_);
}

} // namespace vantrel::test
