#pragma once

// The desk system's database as the agent writes it: the connection, the lookup query and the
// seven table datasets, made from the tables' descriptions (import/DeskTables.h).

#include "db/Database.h"

namespace vantrel::db
{

// The datasets' definitions, each made once from its table's description.
const DatasetDefinition& ProcessRecordDefinition(); // LCRENAVAM
const DatasetDefinition& VehicleDefinition();       // CDVEICULO
const DatasetDefinition& OwnerDefinition();         // CDPROPRIETARIO
const DatasetDefinition& ValueDefinition();         // LCRENAVAM_VALOR
const DatasetDefinition& PendencyDefinition();      // LCRENAVAM_PENDENCIA
const DatasetDefinition& BankGuideDefinition();     // LCRENAVAM_BANCO
const DatasetDefinition& AccessHistoryDefinition(); // LCRENAVAM_ACESSO

class DeskDatabase
{
public:
    DeskDatabase();
    explicit DeskDatabase(ConnectionSettings settings);
    ~DeskDatabase(); // closes the datasets and disconnects (commit); never throws
    DeskDatabase(const DeskDatabase&) = delete;
    DeskDatabase& operator=(const DeskDatabase&) = delete;

    Session session;
    Query lookup;           // every one-off select
    Dataset processRecords; // LCRENAVAM
    Dataset vehicles;       // CDVEICULO
    Dataset owners;         // CDPROPRIETARIO
    Dataset values;         // LCRENAVAM_VALOR
    Dataset pendencies;     // LCRENAVAM_PENDENCIA
    Dataset bankGuides;     // LCRENAVAM_BANCO
    Dataset accessHistory;  // LCRENAVAM_ACESSO

    // Open processRecords, vehicles and owners (no effect on one already open).
    void OpenMainDatasets();
    // End of a poll cycle: close lookup, processRecords, vehicles and owners.
    void CloseCycleDatasets();
    // Close every dataset of the connection (an unposted record is discarded).
    void CloseAll();
    // Exit: close every dataset, then disconnect, which commits the open transaction.
    void Shutdown();
    // Agents of several desks may share the database: one imports at a time, the one that holds the
    // company table reserved (the engine's own lock, see Session::tryReserve). It is held for a
    // poll cycle, never for longer, and the engine lets it go when its holder's attachment ends,
    // so a crashed or unplugged agent never leaves the others blocked. The desk reads the company
    // at will; an edit of it waits for the end of the cycle. False while another agent holds it.
    bool TryTakeImportLock() { return session.tryReserve(kImportLockTable); }
    void ReleaseImportLock() noexcept { session.releaseReservation(); }
    static constexpr const char* kImportLockTable = "CDEMPRESA";

    // A commit point of the agent's single transaction.
    void CommitPoint() { session.commitRetaining(); }
};

} // namespace vantrel::db
