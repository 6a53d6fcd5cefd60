#pragma once

// Fixtures shared by the test executables.

#include "db/Database.h"

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::test
{

// A fresh folder under the build's test-tmp, removed with everything in it.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The connection settings of a desk database: its name (a file for the embedded engine, host:path
// for a server), user SYSDBA and the password (none for the embedded engine).
db::ConnectionSettings DeskSettings(const std::string& name, const std::string& password = {});

// The rows most cycle tests need: a company (CDEMPRESA), stores 1 and 2 (CDLOJA), the owner
// counter (CDULTIMO).
std::vector<std::string> CompanyRows(const std::string& ssp = "123", const std::string& cpfCnpj = "12.345.678/0001-99");

// Writes a desk database to file (replacing one there): tools/desk-schema.sql through
// tools/create-desk-db with the embedded engine (no server, no password), forced writes off, then
// the seed statements run on it and committed. Readable and writable by anyone, so that a Firebird
// server running as its own user can open it too. The schema is run once per test process into a
// template file; each database is a copy of it.
void CreateDeskDatabase(const std::filesystem::path& file, const std::vector<std::string>& seed = {});

// Statements and reads on a desk database, each on an attachment of its own straight over the
// Firebird API, so that what the agent's layer wrote is judged by a path that does not share its
// code.
class DeskAccess
{
public:
    const db::ConnectionSettings& settings() const { return settings_; }

    // Runs statements and commits (seed rows, read back results). Each statement is executed
    // separately; no SET TERM handling.
    void exec(const std::vector<std::string>& statements) const;
    void exec(const std::string& statement) const { exec(std::vector<std::string>{statement}); }
    // exec({"INSERT ...", "INSERT ..."}): two literals alone would otherwise also read as a string's iterator pair.
    void exec(std::initializer_list<std::string> statements) const { exec(std::vector<std::string>(statements)); }
    // First column of every row of a select, as text (null as "<null>"), read on a read-only
    // read-committed transaction (so only committed rows show): text as stored (CHAR keeps its
    // padding), integers in decimal, numerics with their decimals and a point ("12.50"), floats in
    // the shortest form ("1234", "0.1"), dates "yyyy-mm-dd", times "hh:mm:ss" (".ffff" added when
    // there are ten-thousandths), timestamps "yyyy-mm-dd hh:mm:ss", blobs as their bytes.
    std::vector<std::string> column(const std::string& select) const;
    // One value: first column of the first row ("<none>" when no row).
    std::string scalar(const std::string& select) const;
    long count(const std::string& table) const;

protected:
    db::ConnectionSettings settings_;
};

class Attachment;

// The desk system's own connection to a desk database, as the server tests use it to hold rows
// locked: one transaction that waits for locks, left open until end(); rolled back by the
// destructor when not ended.
class DeskSession
{
public:
    explicit DeskSession(const db::ConnectionSettings& settings);
    ~DeskSession();
    DeskSession(const DeskSession&) = delete;
    DeskSession& operator=(const DeskSession&) = delete;

    void execute(const std::string& sql);
    void end(bool commit);

private:
    std::unique_ptr<Attachment> attachment_;
};

// A throwaway desk database for the embedded engine (CreateDeskDatabase, nothing seeded), dropped
// (deleted) by the destructor. Its settings: the path, SYSDBA, no password.
class TestDatabase : public DeskAccess
{
public:
    explicit TestDatabase(const std::filesystem::path& file = {});
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path ownedDir_;
};

// Seeds a company (CDEMPRESA) and a few stores, as most cycle tests need.
void SeedCompany(const TestDatabase& db, const std::string& ssp = "123",
                 const std::string& cpfCnpj = "12.345.678/0001-99");

// Reads a whole file as bytes; throws when it cannot.
std::string ReadFileBytes(const std::filesystem::path& path);
// How many times part stands in text (overlapping ones counted).
int Occurrences(const std::string& text, const std::string& part);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);
// Runs a shell command line; its exit status, -1 when it did not exit normally.
int System(const std::string& command);

} // namespace vantrel::test
