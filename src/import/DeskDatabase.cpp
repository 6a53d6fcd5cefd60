#include "import/DeskDatabase.h"

#include "import/DeskTables.h"

namespace vantrel::db
{

const DatasetDefinition& RenavamDefinition()
{
    static const DatasetDefinition definition = import::DatasetOf(import::ProcessTable());
    return definition;
}

const DatasetDefinition& VeiculoDefinition()
{
    static const DatasetDefinition definition = import::DatasetOf(import::VehicleTable());
    return definition;
}

const DatasetDefinition& ProprietarioDefinition()
{
    static const DatasetDefinition definition = import::DatasetOf(import::OwnerTable());
    return definition;
}

const DatasetDefinition& ValorDefinition()
{
    static const DatasetDefinition definition = import::DatasetOf(import::ValueTable());
    return definition;
}

const DatasetDefinition& PendenciaDefinition()
{
    static const DatasetDefinition definition = import::DatasetOf(import::PendencyTable());
    return definition;
}

const DatasetDefinition& TaxaDefinition()
{
    static const DatasetDefinition definition = import::DatasetOf(import::GuideTable());
    return definition;
}

const DatasetDefinition& AcessoDefinition()
{
    static const DatasetDefinition definition = import::DatasetOf(import::AccessTable());
    return definition;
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
