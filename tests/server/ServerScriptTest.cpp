// scripts/firebird-server on a machine where other Firebird servers run too (another developer's,
// another namespace's): it ends only the processes it started itself.

#include "support/FirebirdServer.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vantrel::test;

namespace
{

// A process of user firebird named firebird that the script did not start: it only sleeps.
class ForeignServer
{
public:
    ForeignServer() : dir_("/var/tmp/vantrel-foreign-server-XXXXXX")
    {
        if (!::mkdtemp(dir_.data()))
            throw std::runtime_error("mkdtemp failed");
        const fs::path program = fs::path(dir_) / "firebird";
        fs::copy_file("/bin/sleep", program);
        fs::permissions(fs::path(dir_), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                            fs::perms::group_read | fs::perms::group_exec);
        const passwd* user = ::getpwnam("firebird");
        if (!user)
            throw std::runtime_error("no user firebird");
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)
                ::_exit(126);
            ::execl(program.c_str(), "firebird", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~ForeignServer()
    {
        if (alive())
            ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    ForeignServer(const ForeignServer&) = delete;
    ForeignServer& operator=(const ForeignServer&) = delete;

    bool alive() const
    {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

TEST(ServerScript, StopEndsOnlyTheServerItStarted)
{
    FirebirdServer::Start();
    ASSERT_TRUE(FirebirdServer::Running());
    ForeignServer foreign;
    ASSERT_TRUE(foreign.alive());

    const std::string script = std::string(VANTREL_SOURCE_DIR) + "/scripts/firebird-server";
    // The script's own server ends; the other one is left alone, and the script says so.
    EXPECT_NE(System(script + " stop"), 0);
    EXPECT_TRUE(foreign.alive()) << "the script ended a server it did not start";
    EXPECT_FALSE(FirebirdServer::Running());
    // While it runs, a start that finds no server answering does not end it either.
    EXPECT_NE(System(script + " start"), 0);
    EXPECT_TRUE(foreign.alive()) << "the script ended a server it did not start";
}

} // namespace
