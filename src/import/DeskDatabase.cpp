#include "import/DeskDatabase.h"

#include "import/DeskTables.h"

namespace vantrel::db
{

namespace
{

// A table's dataset definition, made once from its description and kept for the datasets.
template <const import::DeskTable& (*Table)()> const DatasetDefinition& DefinitionOf()
{
    static const DatasetDefinition definition = import::DatasetOf(Table());
    return definition;
}

} // namespace

const DatasetDefinition& RenavamDefinition()
{
    return DefinitionOf<import::ProcessTable>();
}
const DatasetDefinition& VeiculoDefinition()
{
    return DefinitionOf<import::VehicleTable>();
}
const DatasetDefinition& ProprietarioDefinition()
{
    return DefinitionOf<import::OwnerTable>();
}
const DatasetDefinition& ValorDefinition()
{
    return DefinitionOf<import::ValueTable>();
}
const DatasetDefinition& PendenciaDefinition()
{
    return DefinitionOf<import::PendencyTable>();
}
const DatasetDefinition& TaxaDefinition()
{
    return DefinitionOf<import::GuideTable>();
}
const DatasetDefinition& AcessoDefinition()
{
    return DefinitionOf<import::AccessTable>();
}

DeskDatabase::DeskDatabase() : DeskDatabase(ConnectionSettings{}) {}

DeskDatabase::DeskDatabase(ConnectionSettings settings)
    : banco(std::move(settings)), qryConsulta(banco), QRenavam(banco, RenavamDefinition()),
      QVeiculo(banco, VeiculoDefinition()), QProprietario(banco, ProprietarioDefinition()),
      QValor(banco, ValorDefinition()), QPendencia(banco, PendenciaDefinition()), QTaxa(banco, TaxaDefinition()),
      QAcesso(banco, AcessoDefinition())
{
}

DeskDatabase::~DeskDatabase()
{
    try {
        Shutdown();
    } catch (...) {
        // The connection already failed; dropping it is all that is left.
        banco.reset();
    }
}

void DeskDatabase::OpenMainDatasets()
{
    QRenavam.open();
    QVeiculo.open();
    QProprietario.open();
}

void DeskDatabase::CloseCycleDatasets()
{
    qryConsulta.close();
    QRenavam.close();
    QVeiculo.close();
    QProprietario.close();
}

void DeskDatabase::CloseAll()
{
    qryConsulta.close();
    QRenavam.close();
    QVeiculo.close();
    QProprietario.close();
    QValor.close();
    QPendencia.close();
    QTaxa.close();
    QAcesso.close();
}

void DeskDatabase::Shutdown()
{
    CloseAll();
    banco.disconnect();
}

} // namespace vantrel::db
