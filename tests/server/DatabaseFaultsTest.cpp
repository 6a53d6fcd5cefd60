// Database faults against the real Firebird server: a row held by the desk system's open
// transaction, the server going away and coming back, a constraint the desk database enforces.
// Whole poll cycles run in-process against the simulated service.

#include "import/PollCycle.h"
#include "import/Startup.h"
#include "support/AnswerBuilder.h"
#include "support/CycleRig.h"
#include "support/FirebirdServer.h"
#include "support/SimService.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <firebird/Interface.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace
{

struct CycleRecorder : PollCycleEvents
{
    int notices = 0;
    int cyclesEnded = 0;
    std::vector<std::string> errors;

    void CycleEnded() override { ++cyclesEnded; }
    void FichaArrived() override { ++notices; }
    void ReportError(const std::string& m) override { errors.push_back(m); }
};

std::string GoodFicha(const std::string& chassis, const std::string& cpf, const std::string& plate)
{
    return AnswerText({{"VEICHASSI", chassis},
                       {"VEIPLACA", plate},
                       {"PROCPF_CNPJ", cpf},
                       {"PRONOME", "JOAO DA SILVA"},
                       {"LRCHASSI", chassis},
                       {"LRLOJA", "1"},
                       {"QTDE_VALOR", "1"},
                       {"LVCOD_PLANO_CONTAS1", "101"},
                       {"LVVALOR_RECEITA1", "150.00"},
                       {"LVDATA1", "2025-12-14"}});
}

class DatabaseFaultsTest : public ::testing::Test, protected CycleRig
{
protected:
    std::unique_ptr<ServerDatabase> database;
    CycleRecorder host;

    void SetUp() override
    {
        FirebirdServer::Start(); // a test before this one may have taken it away
        database = std::make_unique<ServerDatabase>();
        fs::create_directories(root / "Config");
        WriteFileBytes(root / "Config" / "IP.CFG", std::string(kServerHost) + "\r\n");
        WriteFileBytes(root / "Config" / "local_BD.CFG", database->folder().string() + "\r\n");
    }

    void TearDown() override
    {
        cycle.reset();
        try {
            desk.Shutdown();
        } catch (const std::exception&) {
            desk.session.reset(); // the dead attachment goes before the database does
        }
        FirebirdServer::Start();
    }

    void Start()
    {
        settings.dbPassword = FirebirdServer::Instance().password();
        StartCycle(host, HttpTimeouts{2000, 10000});
        ASSERT_EQ(startup.config.databaseName, database->name());
        ASSERT_TRUE(startup.datasetsOpen);
    }
};

// The desk system holds the vehicle row in an uncommitted update; the agent's modify waits for it.
// Whether the desk system commits or rolls back, the import completes once it has: after a commit
// the update conflict that Firebird 3 answers is met by reading the committed row again and setting
// the agent's columns on it.
TEST_F(DatabaseFaultsTest, VehicleRowLockedByTheDeskWaitsForItsTransaction)
{
    struct Case
    {
        bool deskCommits;
        bool fichaImports;
    };
    for (const Case c : {Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(c.deskCommits ? "desk commits" : "desk rolls back");
        cycle.reset();
        desk.Shutdown();
        database = std::make_unique<ServerDatabase>();
        WriteFileBytes(root / "Config" / "local_BD.CFG", database->folder().string() + "\r\n");
        for (const auto& entry : fs::directory_iterator(fichas.path()))
            fs::remove(entry.path());
        database->exec("INSERT INTO CDVEICULO (VEICHASSI, VEIPLACA) VALUES ('CHASSILOCK01', 'OLD0001')");
        AddFicha("5101", GoodFicha("CHASSILOCK01", "11122233344", "NEW0001"));
        AddFicha("5102", GoodFicha("CHASSILOCK02", "55566677788", "NEW0002"));
        Start();

        DeskSession deskSession(database->settings());
        deskSession.execute("UPDATE CDVEICULO SET VEIPLACA = 'DSK0001' WHERE VEICHASSI = 'CHASSILOCK01'");
        std::atomic<bool> ended{false};
        auto other = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(1s);
            ended = true;
            deskSession.end(c.deskCommits);
        });
        cycle->RunOnce();
        other.get();
        EXPECT_TRUE(ended) << "the cycle finished before the desk's transaction ended: it did not wait";

        EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM CDVEICULO WHERE VEICHASSI = 'CHASSILOCK02'"), "1");
        if (c.fichaImports) {
            EXPECT_EQ(sim->fichas("300"), (std::vector<std::string>{"5101", "5102"}));
            EXPECT_TRUE(cycle->errorList().empty());
        } else {
            EXPECT_EQ(sim->fichas("300"), std::vector<std::string>{"5102"});
            EXPECT_EQ(cycle->errorList(), std::vector<std::string>{"5101"});
        }
        EXPECT_EQ(database->scalar("SELECT VEIPLACA FROM CDVEICULO WHERE VEICHASSI = 'CHASSILOCK01'"),
                  c.fichaImports ? "NEW0001" : "DSK0001");
        EXPECT_TRUE(host.errors.empty());
    }
}

// Two ways the agent's attachment goes away under it: the server process stops, or the DBA shuts
// the database down (gfix -shut full -force 0) and brings it back online later.
struct Outage
{
    const char* name;
    void (*begin)(const ServerDatabase&);
    void (*end)(const ServerDatabase&);
};

const Outage kOutages[] = {
    {"server stopped", [](const ServerDatabase&) { FirebirdServer::Stop(); },
     [](const ServerDatabase&) { FirebirdServer::Start(); }},
    {"database shut down",
     [](const ServerDatabase& d) {
         d.gfix({"-shut", "full", "-force", "0"});
     },
     [](const ServerDatabase& d) { d.gfix({"-online"}); }},
};

// What an outage does to each kind of call on a live attachment, and to a new attachment while it
// lasts: every error must read as a lost connection, so that the cycle drops the attachment and the
// next one attaches anew.
TEST_F(DatabaseFaultsTest, OutageReadsAsLostConnection)
{
    struct Call
    {
        const char* what;
        std::function<void(db::Session&, db::Query&)> run;
    };
    const std::vector<Call> calls = {
        // The statement of the select before the outage, prepared and cached: its cursor's close is
        // still owed to the server.
        {"same select again",
         [](db::Session&, db::Query& q) {
             q.setSql("SELECT EMREGISTROSSP FROM CDEMPRESA");
             q.open();
         }},
        {"select",
         [](db::Session&, db::Query& q) {
             q.setSql("SELECT COUNT(*) FROM CDEMPRESA");
             q.open();
         }},
        {"insert",
         [](db::Session&, db::Query& q) {
             q.setSql("INSERT INTO CDLOJA (LJCODIGO, LJNOME) VALUES (9, 'X')");
             q.execute();
         }},
        {"commit point", [](db::Session& b, db::Query&) { b.commitRetaining(); }},
    };
    for (const Outage& outage : kOutages) {
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(outage.name) + ", " + call.what);
            db::Session session(database->settings());
            db::Query query(session);
            query.setSql("SELECT EMREGISTROSSP FROM CDEMPRESA");
            query.open();
            query.close();
            ASSERT_TRUE(session.connected());
            outage.begin(*database);
            try {
                call.run(session, query);
                ADD_FAILURE() << "no error";
            } catch (const db::DbError& e) {
                std::cerr << "[ " << outage.name << ", " << call.what << " ] ISC " << e.iscCode() << ": " << e.what()
                          << "\n";
                EXPECT_TRUE(session.IsLost(e)) << e.iscCode() << " " << e.what();
            }
            session.reset();
            EXPECT_FALSE(session.connected());
            try {
                query.setSql("SELECT COUNT(*) FROM CDEMPRESA");
                query.open();
                ADD_FAILURE() << "attached during the outage";
            } catch (const db::DbError& e) {
                std::cerr << "[ " << outage.name << ", attach ] ISC " << e.iscCode() << ": " << e.what() << "\n";
                EXPECT_TRUE(db::Session::IsConnectionLost(e)) << e.iscCode() << " " << e.what();
            }
            outage.end(*database);
            query.setSql("SELECT COUNT(*) FROM CDEMPRESA");
            query.open();
            EXPECT_EQ(query.field(0).asText(), "1");
            query.close();
        }
    }
}

// An outage between two cycles: the cycle during it fails as a whole and drops the attachment; the
// next one attaches anew and imports; nothing committed is lost.
TEST_F(DatabaseFaultsTest, OutageBetweenCyclesRecoversAtTheNextCycle)
{
    int number = 5200;
    for (const Outage& outage : kOutages) {
        SCOPED_TRACE(outage.name);
        const std::string first = std::to_string(++number);
        const std::string second = std::to_string(++number);
        AddFicha(first, GoodFicha("CHASSI" + first, "111" + first, "R" + first));
        if (!cycle)
            Start();
        const size_t errorsBefore = host.errors.size();
        cycle->RunOnce();
        ASSERT_EQ(sim->fichas("300").back(), first);

        outage.begin(*database);
        AddFicha(second, GoodFicha("CHASSI" + second, "222" + second, "R" + second));
        cycle->RunOnce();
        EXPECT_EQ(host.errors.size(), errorsBefore + 1);
        EXPECT_FALSE(desk.session.connected()) << host.errors.back();

        outage.end(*database);
        cycle->RunOnce();
        EXPECT_EQ(host.errors.size(), errorsBefore + 1) << host.errors.back();
        EXPECT_EQ(sim->fichas("300").back(), second);
        EXPECT_TRUE(cycle->errorList().empty());
        EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA IN (" + first + ", " + second + ")"),
                  "2");
    }
    EXPECT_EQ(database->count("LCRENAVAM_ACESSO"), 4);
    EXPECT_EQ(host.cyclesEnded, 6);
}

// The server stops while a ficha is being fetched: its database work fails with the connection
// lost. That is not the ficha's fault: it stays off the error list, is neither confirmed nor
// logged as failed, and imports once the server is back.
TEST_F(DatabaseFaultsTest, ServerStoppedInsideAFichaLeavesItForTheNextCycle)
{
    AddFicha("5301", GoodFicha("CHASSIMID01", "11122233344", "MID0001"));
    Start();
    // The fetch is held long enough for the server to be stopped while it waits, however slowly
    // the machine stops it; the stop starts once the fetch has arrived.
    sim->control("fault=slow:8000&code=250");
    auto stopper = std::async(std::launch::async, [this] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (sim->fichas("250").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        FirebirdServer::Stop();
    });
    cycle->RunOnce();
    stopper.get();
    EXPECT_TRUE(cycle->errorList().empty());
    EXPECT_TRUE(sim->fichas("300").empty());
    EXPECT_EQ(log.text().find("Cancelada"), std::string::npos) << log.text();
    EXPECT_EQ(host.errors.size(), 1u);
    EXPECT_FALSE(desk.session.connected());

    FirebirdServer::Start();
    cycle->RunOnce();
    EXPECT_EQ(sim->fichas("300"), std::vector<std::string>{"5301"});
    EXPECT_TRUE(cycle->errorList().empty());
    EXPECT_EQ(database->scalar("SELECT VEIPLACA FROM CDVEICULO WHERE VEICHASSI = 'CHASSIMID01'"), "MID0001");
}

// A constraint of the desk database refuses one ficha's vehicle: that ficha fails, the next imports.
TEST_F(DatabaseFaultsTest, ConstraintViolationFailsOnlyThatFicha)
{
    database->exec(
        "ALTER TABLE CDVEICULO ADD CONSTRAINT CK_VEIPLACA CHECK (VEIPLACA IS NULL OR VEIPLACA <> 'BAD0000')");
    AddFicha("5401", GoodFicha("CHASSICHK01", "11122233344", "BAD0000"));
    AddFicha("5402", GoodFicha("CHASSICHK02", "55566677788", "GUD0002"));
    Start();
    cycle->RunOnce();

    EXPECT_EQ(cycle->errorList(), std::vector<std::string>{"5401"});
    EXPECT_EQ(sim->fichas("300"), std::vector<std::string>{"5402"});
    EXPECT_NE(log.text().find("Cancelada. Ficha nro.: 5401\r\n"), std::string::npos) << log.text();
    EXPECT_TRUE(desk.session.connected());
    // The failed ficha's first commit point stays; its vehicle never reached the table.
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM LCRENAVAM WHERE LRFICHA = 5401"), "1");
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM CDVEICULO WHERE VEICHASSI = 'CHASSICHK01'"), "0");
    EXPECT_EQ(database->scalar("SELECT COUNT(*) FROM CDVEICULO WHERE VEICHASSI = 'CHASSICHK02'"), "1");
    EXPECT_TRUE(host.errors.empty());
}

} // namespace
