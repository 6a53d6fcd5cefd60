#pragma once

// Debian's Firebird server on 127.0.0.1:3050, run through scripts/firebird-server, with desk
// databases that it serves. For the tests of the remote mode (database name host:path).

#include "db/Database.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace vantrel::test
{

inline constexpr const char* kServerHost = "127.0.0.1";

// The server for the whole test process: started by the first Instance() (or Start()), stopped by
// Stop(); FirebirdServerEnvironment stops it when the process's tests end, also after failures.
class FirebirdServer
{
public:
    static FirebirdServer& Instance(); // starts it when needed; throws when it cannot
    static void Start();
    static void Stop();
    static bool Running();

    // The SYSDBA password, read from the script's root-only file. Never print it.
    const std::string& password() const { return password_; }
    // The root-only file that holds it (mode 0600), for the agent's [database] password_file.
    const std::filesystem::path& passwordFile() const { return passwordFile_; }

private:
    FirebirdServer();
    std::string password_;
    std::filesystem::path passwordFile_;
};

// Registered by the test executable's main part: the server never outlives the test process.
void RegisterFirebirdServerEnvironment();

// A fresh desk database for the server (CreateDeskDatabase, seeded with CompanyRows) in a folder
// under /var/tmp that user firebird can reach, handed to user firebird. Read and written through
// the server; removed by the destructor.
class ServerDatabase : public DeskAccess
{
public:
    explicit ServerDatabase(const std::string& ssp = "123", const std::string& cpfCnpj = "12.345.678/0001-99");
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase&) = delete;
    ServerDatabase& operator=(const ServerDatabase&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file() const { return folder_ / "DB_DESPACHANTE.GDB"; }
    std::string name() const; // 127.0.0.1:/folder/DB_DESPACHANTE.GDB; settings(): it, SYSDBA, the server's password
    // gfix through the server on this database, e.g. {"-shut", "full", "-force", "0"} or {"-online"}.
    void gfix(const std::vector<std::string>& options) const;

private:
    std::filesystem::path folder_;
};

// A second server set up as older desk servers behave, through scripts/firebird-legacy-server:
// legacy authentication only and no wire encryption, on its own port, configuration, lock folder
// and security database; the server on 3050 is neither needed nor touched. Stopped and removed
// by the destructor.
class LegacyFirebirdServer
{
public:
    explicit LegacyFirebirdServer(int port = 3051);
    ~LegacyFirebirdServer();
    LegacyFirebirdServer(const LegacyFirebirdServer&) = delete;
    LegacyFirebirdServer& operator=(const LegacyFirebirdServer&) = delete;

    std::string host() const; // 127.0.0.1/port, as Config/IP.CFG names it
    const std::string& password() const { return password_; }
    // A seeded desk database that this server serves: DB_DESPACHANTE.GDB in the returned folder.
    std::filesystem::path CreateDatabase(const std::string& ssp = "123",
                                         const std::string& cpfCnpj = "12.345.678/0001-99");
    db::ConnectionSettings settings(const std::filesystem::path& databaseFolder) const;

private:
    std::filesystem::path folder_;
    int port_;
    std::string password_;
};

} // namespace vantrel::test
