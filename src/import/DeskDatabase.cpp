/*
 * Ties one session, one lookup query and seven table datasets together, each dataset working from
 * a definition built out of its table's description. A poll cycle opens three of the datasets and
 * closes them again along with the lookup; the other four stay as they are until CloseAll.
 * Shutdown, which the destructor runs too, closes everything that uses the session before it
 * disconnects it.
 */
#include "import/DeskDatabase.h"

#include "import/DeskTables.h"

namespace vantrel::db
{

namespace
{

// A table's dataset definition, made once from its description and kept for the datasets.
template <const import::DeskTable& (*Table)()> const DatasetDefinition& DefinitionOf()
{
    // Each table function passed as template argument makes its own instantiation, hence its own
    // static, built at the first call. The reference stays valid until the program ends, so a
    // dataset may keep it.
    static const DatasetDefinition definition = import::DatasetOf(Table());
    return definition;
}

} // namespace

const DatasetDefinition& ProcessRecordDefinition()
{
    return DefinitionOf<import::ProcessTable>();
}
const DatasetDefinition& VehicleDefinition()
{
    return DefinitionOf<import::VehicleTable>();
}
const DatasetDefinition& OwnerDefinition()
{
    return DefinitionOf<import::OwnerTable>();
}
const DatasetDefinition& ValueDefinition()
{
    return DefinitionOf<import::ValueTable>();
}
const DatasetDefinition& PendencyDefinition()
{
    return DefinitionOf<import::PendencyTable>();
}
const DatasetDefinition& BankGuideDefinition()
{
    return DefinitionOf<import::GuideTable>();
}
const DatasetDefinition& AccessHistoryDefinition()
{
    return DefinitionOf<import::AccessTable>();
}

DeskDatabase::DeskDatabase() : DeskDatabase(ConnectionSettings{}) {}

// Members are built in the order of their declaration, not of this list: session has to stay
// declared first, because the query and the datasets are given a reference to it. Destruction runs
// the other way, so the session goes last.
DeskDatabase::DeskDatabase(ConnectionSettings settings)
    : session(std::move(settings)), lookup(session), processRecords(session, ProcessRecordDefinition()),
      vehicles(session, VehicleDefinition()), owners(session, OwnerDefinition()), values(session, ValueDefinition()),
      pendencies(session, PendencyDefinition()), bankGuides(session, BankGuideDefinition()),
      accessHistory(session, AccessHistoryDefinition())
{
}

DeskDatabase::~DeskDatabase()
{
    // An exception leaving a destructor ends the program, so a failure while closing or committing
    // stops here.
    try {
        Shutdown();
    } catch (...) {
        // The connection already failed; dropping it is all that is left.
        session.reset();
    }
}

void DeskDatabase::OpenMainDatasets()
{
    processRecords.open();
    vehicles.open();
    owners.open();
}

void DeskDatabase::CloseCycleDatasets()
{
    lookup.close();
    processRecords.close();
    vehicles.close();
    owners.close();
}

void DeskDatabase::CloseAll()
{
    lookup.close();
    processRecords.close();
    vehicles.close();
    owners.close();
    values.close();
    pendencies.close();
    bankGuides.close();
    accessHistory.close();
}

void DeskDatabase::Shutdown()
{
    CloseAll();
    session.disconnect();
}

} // namespace vantrel::db
