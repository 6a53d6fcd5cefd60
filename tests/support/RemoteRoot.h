#pragma once

// An agent's install root for the remote mode: Config/IP.CFG names the Firebird server on loopback,
// Config/local_BD.CFG the folder of the database it serves, the password a root-only file.

#include "support/FirebirdServer.h"
#include "support/TestSupport.h"
#include "text/DatePattern.h"

#include <filesystem>
#include <string>

namespace vantrel::test
{

// An install root whose configuration points at the server's database.
class RemoteRoot
{
public:
    explicit RemoteRoot(const ServerDatabase& database, int pollIntervalMs = 300) : pollIntervalMs_(pollIntervalMs)
    {
        for (const char* folder : {"Config", "TEMP", "envio_ag_desp"})
            std::filesystem::create_directories(dir_ / folder);
        WriteFileBytes(dir_ / "Config" / "IP.CFG", std::string(kServerHost) + "\r\n");
        WriteFileBytes(dir_ / "Config" / "local_BD.CFG", database.folder().string() + "\r\n");
        WriteFileBytes(passwordFile(), FirebirdServer::Instance().password() + "\n");
        std::filesystem::permissions(passwordFile(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path passwordFile() const { return dir_ / "Config" / "db.password"; }
    void writeIni(const std::string& serviceHost)
    {
        WriteFileBytes(dir_ / "Config" / "vantrel.ini", "[service]\nhost=" + serviceHost +
                                                            "\n[poll]\ninterval_ms=" + std::to_string(pollIntervalMs_) +
                                                            "\n[database]\npassword_file=db.password\n");
    }
    std::string dayFile() const
    {
        const std::filesystem::path file = dir_ / "envio_ag_desp" / DayFileName(Now());
        return std::filesystem::exists(file) ? ReadFileBytes(file) : std::string();
    }

private:
    TempDir dir_;
    int pollIntervalMs_;
};

} // namespace vantrel::test
