#include "import/DeskDatabase.h"

namespace vantrel::db
{

namespace
{

std::vector<std::string> RenavamFields()
{
    return {"LRPROCESSO_DATA",
            "LRPROCESSO_NRO",
            "LRFICHA",
            "LRSTATUS",
            "LRUSOFORMULARIO",
            "LRESPELHO_ANT",
            "LRUF_ESPELHO_ANT",
            "LRCHASSI",
            "LRCODPROPRIETARIO",
            "LRFINANCEIRA",
            "LRARRENDATARIO",
            "LRRESERVA_DOMINIO",
            "LRCONTRATO_NRO",
            "LRCONTRATO_DATA",
            "LRPLACA_ANTERIOR",
            "LRPROPRIETARIO_ANT",
            "LRDATATRANSFERENCIA",
            "LRCONTATO",
            "LRLOJA",
            "LROBSERVACAO",
            "LRANO_IPVA",
            "LRCNPJ_PROPRIETARIO_ANT",
            "LRNOTAFISCAL_DATA",
            "LRNOTAFISCAL_VALOR",
            "LRANOLICENCIAMENTO",
            "LRPROTBXCHASSI",
            "LRCOR_RENAVAM",
            "LRCOTAIPVA",
            "LRCODPROPRIETARIO_CORR",
            "LRCODMUNICIPIO_ANT",
            "LRDATACADASTRO",
            "LRUSUARIO",
            "LR_DATA_PRONTO",
            "LROBS_CAIXA1",
            "LROBS_CAIXA2",
            "LROBS_CAIXA3",
            "LRAVISAR",
            "LR_CNH",
            "LR_CNH_CATEGORIA",
            "LR_CNH_SERVICO",
            "LR_CNH_REGISTRO",
            "LR_CNH_EMISSAO",
            "LR_CNH_CATEGORIA_PRET",
            "LR_CNH_DT1HABILITACAO",
            "LR_CNH_RENACH",
            "LR_SOLVA_FICHA",
            "LR_SOLVA_DATA_INC",
            "LR_SOLVA_HORA_INC",
            "LR_SOLVA_RETORNO",
            "LR_SOLVA_SEGUENCIAL",
            "LR_SOLVA_FICHA_ANO",
            "LR_SOLVA_ENVIAR",
            "LRNOTAFISCAL_NRO",
            "LR_SOLVA_DT_CONSULTA",
            "LR_SOLVA_RETORNO_CONSULTA",
            "LRVENDEDOR",
            "LR_LACRA_NOME",
            "LR_LACRA_DATA",
            "LR_TX_BANCO",
            "LR_TX_AGENCIA",
            "LR_TX_CONTACORRENTE",
            "LR_TX_DATAPG",
            "LR_CHAVE_DUT",
            "LR_CHAVE_LACRACAO",
            "LR_FILA_ENV_SOLVA",
            "LRDATA_ALTERACAO",
            "LRATIVO",
            "LRVALOR_CRV",
            "LRFECHAMENTO",
            "LRFROTA",
            "LRSTATUS_FINANCEIRO"};
}

std::vector<std::string> VeiculoFields()
{
    return {"VEICHASSI",        "VEIPLACA",          "VEICODVEICULO",   "VEICODCOMBUS",   "VEICODCOR",
            "VEICODMUNICIPIO",  "VEIANOFAB",         "VEIANOMOD",       "VEICODESPECIE",  "VEICODTIPO",
            "VEICODCARROCERIA", "VEICODCATEGORIA",   "VEICODRESTRICAO", "VEIPBT",         "VEIRTB",
            "VEIRENAVAN",       "VEIDTCADASTRO",     "VEICOD_FROTA",    "VEICAPACIDADE",  "VEICARGATON",
            "VEIEIXO",          "VEIRESTRICAO_IPVA", "VEIPOTENCIA",     "VEIMOTOCIL",     "VEICAPACIDADE_PASS",
            "VEIFINALPLACA",    "VEI_MALA_PROP",     "VEI_MALA_ANOLIC", "VEI_TANQUE_QTD", "VEI_TANQUE_VOLUME",
            "VEINUMERO_MOTOR",  "VEILOCADORA"};
}

std::vector<std::string> ProprietarioFields()
{
    return {"PROCODIGO",
            "PRONOME",
            "PROENDERECO",
            "PRONUMERO",
            "PROCOMPLEMENTO",
            "PROBAIRRO",
            "PROCEP",
            "PROCODMUNICIPIO",
            "PROTELEFONE",
            "PROTELEFONE2",
            "PRODATANASCIMENTO",
            "PROESTADOCIVIL",
            "PRONACIONALIDADE",
            "CPRONATURALIDADE",
            "PROSEXO",
            "PRORG",
            "PRORGEXP",
            "PRORGUF",
            "PROCPF_CNPJ",
            "PRONOMEPAI",
            "PRONOMEMAE",
            "PROEMAIL",
            "PRODTCADASTRO",
            "PROCONTATO",
            "PRODEPARTAMENTO",
            "PROCODTIPOCLIENTE",
            "PROMES_ANIVERSARIO",
            "PROTIPODOCUMENTO",
            "PRONRODOCUMENTO",
            "PRO_DOADOR_ORGAO",
            "PROTELEFONE_CELULAR",
            "PROTELEFONE_COMERCIAL"};
}

std::vector<std::string> TaxaFields()
{
    return {"LB_INDICE",
            "LBPROCESSO_DATA",
            "LBPROCESSO_NRO",
            "LBGUIA",
            "LBCOD_RECEITA",
            "LBVENCIMENTO",
            "LBNOME",
            "LBCPF",
            "LBFONE",
            "LBENDERECO",
            "LBMUNICIPIO",
            "LBCEP",
            "LBREF1",
            "LBREF2",
            "LBREF3",
            "LBVALOR_BASE",
            "LBMULTA",
            "LBJUROS",
            "LBEXERCICIO",
            "LBVALOR1",
            "LBVALOR2",
            "LBVALOR3",
            "LBCONTROLE",
            "LBMARCAMODELO",
            "LBPLACA",
            "LBPLACA_ANT",
            "LBCHASSI",
            "LBCOMBUSTIVEL",
            "LBESPECIE_TIPO",
            "LBPROCEDENCIA",
            "LBANO_FABR",
            "LBCOTA_IPVA",
            "LBCOD_PLACA",
            "LBRENAVAM",
            "LBVIGENCIA",
            "LBCAT_SEGURO",
            "LBCORRETOR_SEG",
            "LBTRIBUTO",
            "LBCAE",
            "LBOBS_1",
            "LBOBS_2",
            "LBOBS_3",
            "LBOBS_4",
            "LBOBS_5",
            "LBOBS_6",
            "LBFLAG",
            "LBDATA_GERACAO",
            "LBVALOR_TOTAL",
            "LBMATRIC_INSCR",
            "LBVALOR_GUIA",
            "LBDESCRICAO_GUA",
            "LBTIPO_GUIA",
            "LBSERVICO_DETRAN",
            "LBVALORIPVA_U",
            "LBVALORDPVAT_U",
            "LBCOD_SERV_U",
            "LBPARCELA_DPVAT",
            "LBLOCAL_ENTREGA",
            "LBPARC_IPVADPVAT_AVULSO",
            "LBLOTE_BANCO",
            "LBLOTE_ARQUIVO",
            "LBLOTE_DATA"};
}

std::string Join(const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ", ";
        out += items[i];
    }
    return out;
}

} // namespace

const DatasetDefinition& RenavamDefinition()
{
    static const DatasetDefinition definition{
        "QRenavam",   "LCRENAVAM", "SELECT * FROM LCRENAVAM", RenavamFields(), {"LRPROCESSO_DATA", "LRPROCESSO_NRO"},
        std::nullopt, {}};
    return definition;
}

const DatasetDefinition& VeiculoDefinition()
{
    static const DatasetDefinition definition{
        "QVeiculo", "CDVEICULO", "SELECT * FROM CDVEICULO", VeiculoFields(), {"VEICHASSI"}, std::nullopt, {}};
    return definition;
}

const DatasetDefinition& ProprietarioDefinition()
{
    static const DatasetDefinition definition{"QProprietario",
                                              "CDPROPRIETARIO",
                                              "SELECT * FROM CDPROPRIETARIO",
                                              ProprietarioFields(),
                                              {"PROCODIGO"},
                                              std::nullopt,
                                              {}};
    return definition;
}

const DatasetDefinition& ValorDefinition()
{
    static const DatasetDefinition definition{
        "QValor",
        "LCRENAVAM_VALOR",
        "SELECT * FROM LCRENAVAM_VALOR WHERE LVPROCESSO_DATA = :LVPROCESSO_DATA AND LVPROCESSO_NRO = "
        ":LVPROCESSO_NRO AND LVCOD_PLANO_CONTAS = :LVCOD_PLANO_CONTAS",
        {"LVPROCESSO_DATA", "LVPROCESSO_NRO", "LVCOD_PLANO_CONTAS", "LVVALOR_RECEITA", "LVVALOR_DESPESA", "LVDATA",
         "LVDESCRICAO", "LVINDICE_BANCO"},
        {"LVCOD_PLANO_CONTAS", "LVPROCESSO_DATA", "LVPROCESSO_NRO"},
        std::nullopt,
        {}};
    return definition;
}

const DatasetDefinition& PendenciaDefinition()
{
    static const DatasetDefinition definition{
        "QPendencia",
        "LCRENAVAM_PENDENCIA",
        "SELECT * FROM LCRENAVAM_PENDENCIA WHERE LPPROCESSO_DATA = :LPPROCESSO_DATA AND LPPROCESSO_NRO = "
        ":LPPROCESSO_NRO AND LPINDICE = :LPINDICE",
        {"LPPROCESSO_DATA", "LPPROCESSO_NRO", "LPINDICE", "LPMOTIVO", "LPPROVIDENCIA", "LPDTENTRADA", "LPDTVENCIMENTO",
         "LPDTSAIDA", "LPDTENTRADA_2"},
        {"LPINDICE", "LPPROCESSO_DATA", "LPPROCESSO_NRO"},
        std::nullopt,
        {}};
    return definition;
}

const DatasetDefinition& TaxaDefinition()
{
    static const DatasetDefinition definition{
        "QTaxa",
        "LCRENAVAM_BANCO",
        "SELECT " + Join(TaxaFields()) +
            " FROM LCRENAVAM_BANCO WHERE LBPROCESSO_DATA = :LBPROCESSO_DATA AND LBPROCESSO_NRO = :LBPROCESSO_NRO "
            "AND LBGUIA = :LBGUIA AND LBCOD_RECEITA = :LBCOD_RECEITA",
        TaxaFields(),
        {"LB_INDICE"},
        GeneratorLink{"LB_INDICE", "GEN_IDENT_BANCO", 1},
        {"LBDATA_CADASTRO", "LBEXCLUSIVO_BRADESCO", "LBSEQUENCIA"}};
    return definition;
}

const DatasetDefinition& AcessoDefinition()
{
    static const DatasetDefinition definition{
        "QAcesso",
        "LCRENAVAM_ACESSO",
        "SELECT * FROM LCRENAVAM_ACESSO WHERE LAPROCESSO_DATA = :LAPROCESSO_DATA AND LAPROCESSO_NRO = "
        ":LAPROCESSO_NRO",
        {"LAHISTORICO", "LAPROCESSO_DATA", "LAPROCESSO_NRO"},
        {"LAPROCESSO_DATA", "LAPROCESSO_NRO"},
        std::nullopt,
        {}};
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
