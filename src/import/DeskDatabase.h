#pragma once

// The desk system's tables as the agent writes them: the connection, the lookup query and the
// seven table datasets with their fixed field lists and update objects.

#include "db/Database.h"

namespace vantrel::db
{

// Field lists, in the order of each table's insert and modify statements.
const DatasetDefinition& RenavamDefinition();      // QRenavam / SQLRenavam, LCRENAVAM (71 fields)
const DatasetDefinition& VeiculoDefinition();      // QVeiculo / SQLVeiculo, CDVEICULO (32)
const DatasetDefinition& ProprietarioDefinition(); // QProprietario / SQLProprietario, CDPROPRIETARIO (32)
const DatasetDefinition& ValorDefinition();        // QValor / SQLValor, LCRENAVAM_VALOR (8)
const DatasetDefinition& PendenciaDefinition();    // QPendencia / SQLPendencia, LCRENAVAM_PENDENCIA (9)
const DatasetDefinition& TaxaDefinition();         // QTaxa / SQLTaxa, LCRENAVAM_BANCO (62, LB_INDICE from GEN_IDENT_BANCO)
const DatasetDefinition& AcessoDefinition();       // QAcesso / SQLAcesso, LCRENAVAM_ACESSO (3)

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
