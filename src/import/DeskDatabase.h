#pragma once

// The desk system's database as the agent writes it: the connection, the lookup query and the
// seven table datasets, made from the tables' descriptions (import/DeskTables.h).

#include "db/Database.h"

namespace vantrel::db
{

// The datasets' definitions, each made once from its table's description.
const DatasetDefinition& RenavamDefinition();      // QRenavam, LCRENAVAM
const DatasetDefinition& VeiculoDefinition();      // QVeiculo, CDVEICULO
const DatasetDefinition& ProprietarioDefinition(); // QProprietario, CDPROPRIETARIO
const DatasetDefinition& ValorDefinition();        // QValor, LCRENAVAM_VALOR
const DatasetDefinition& PendenciaDefinition();    // QPendencia, LCRENAVAM_PENDENCIA
const DatasetDefinition& TaxaDefinition();         // QTaxa, LCRENAVAM_BANCO
const DatasetDefinition& AcessoDefinition();       // QAcesso, LCRENAVAM_ACESSO

class DeskDatabase
{
public:
    DeskDatabase();
    explicit DeskDatabase(ConnectionSettings settings);
    ~DeskDatabase(); // closes the datasets and disconnects (commit); never throws
    DeskDatabase(const DeskDatabase&) = delete;
    DeskDatabase& operator=(const DeskDatabase&) = delete;

    BancoDeDados banco;
    Query qryConsulta;
    Dataset QRenavam;
    Dataset QVeiculo;
    Dataset QProprietario;
    Dataset QValor;
    Dataset QPendencia;
    Dataset QTaxa;
    Dataset QAcesso;

    // Open QRenavam, QVeiculo and QProprietario (no effect on one already open).
    void OpenMainDatasets();
    // End of a poll cycle: close qryConsulta, QRenavam, QVeiculo and QProprietario.
    void CloseCycleDatasets();
    // Close every dataset of the connection (an unposted record is discarded).
    void CloseAll();
    // Exit: close every dataset, then disconnect, which commits the open transaction.
    void Shutdown();
    // A commit point of the agent's single transaction.
    void CommitPoint() { banco.commitRetaining(); }
};

} // namespace vantrel::db
