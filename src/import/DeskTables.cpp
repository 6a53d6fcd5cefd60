/*
 * Describes the seven desk tables as constant data and turns each description into the dataset
 * definition that the database layer works from. A column's rule steers both the import and the
 * SQL: FindsRecord decides which columns form the WHERE clause in DatasetOf, and ReadsAnswer tells
 * which ones take their value from the service's answer. The order of the columns becomes the
 * order of the field list. The arrays and tables are compile-time constants, so the references and
 * spans handed out stay valid for the whole run.
 */
#include "import/DeskTables.h"

namespace vantrel::import
{

// Names the rules that take nothing from the answer and lets the default cover the others. A rule
// added to the enum therefore counts as reading the answer until it gets a case here. FindText,
// FindTextOrNull and FindInteger are true both here and in FindsRecord: their value comes from the
// item and also selects the record.
bool ReadsAnswer(Rule rule)
{
    switch (rule) {
    case Rule::Own:
    case Rule::Generated:
    case Rule::Step:
    case Rule::ProcessDate:
    case Rule::ProcessNumber:
    case Rule::OwnerCode:
    case Rule::Fixed:
        return false;
    default:
        return true;
    }
}

// Works the other way round from ReadsAnswer: a new rule counts as not finding a record until it
// is listed. Adding a rule here changes the SELECT of every table that uses it, since DatasetOf
// makes a condition and a parameter of each such column.
bool FindsRecord(Rule rule)
{
    switch (rule) {
    case Rule::ProcessDate:
    case Rule::ProcessNumber:
    case Rule::FindText:
    case Rule::FindTextOrNull:
    case Rule::FindInteger:
        return true;
    default:
        return false;
    }
}

namespace
{

// Fallbacks of codes the service leaves out: the desk system's "unknown" entries.
constexpr int32_t kUnknownVehicleCode = 999999;
// The constant's type picks the Fallback constructor: int32_t fills number, which IntegerElse
// uses, and const char* fills text, which TextElse uses. A fallback of the wrong type would
// compile and leave the part the rule reads at 0 or empty.
constexpr int32_t kUnknownCode = 99;
// Text, unlike the codes above, because the municipality columns follow TextElse.
constexpr const char* kUnknownMunicipality = "9999";
constexpr const char* kNoAmount = "0,00";

// No column here has a find rule, so DatasetOf writes no WHERE clause and the dataset covers the
// whole table. The identity columns are Step: the table step has to fill them itself, as no rule
// will.
constexpr DeskColumn kProcessColumns[] = {
    {"LRPROCESSO_DATA", Rule::Step}, // the server's date, or the stored process's
    {"LRPROCESSO_NRO", Rule::Step},  // ULTIMO_PROCESSO_DIA, or the stored process's
    {"LRFICHA", Rule::Step},         // the service's number, or ULTIMA_FICHA for a second process
    {"LRSTATUS", Rule::Integer},
    {"LRUSOFORMULARIO", Rule::StrictInteger},
    {"LRESPELHO_ANT", Rule::Text},
    {"LRUF_ESPELHO_ANT", Rule::Text},
    {"LRCHASSI", Rule::Text},
    {"LRCODPROPRIETARIO", Rule::OwnerCode},
    {"LRFINANCEIRA", Rule::StrictInteger},
    {"LRARRENDATARIO", Rule::Text},
    {"LRRESERVA_DOMINIO", Rule::Text},
    {"LRCONTRATO_NRO", Rule::Text},
    {"LRCONTRATO_DATA", Rule::Date},
    {"LRPLACA_ANTERIOR", Rule::Text},
    {"LRPROPRIETARIO_ANT", Rule::Text},
    {"LRDATATRANSFERENCIA", Rule::Date},
    {"LRCONTATO", Rule::Text},
    {"LRLOJA", Rule::Integer},
    {"LROBSERVACAO", Rule::Text},
    {"LRANO_IPVA", Rule::Text},
    {"LRCNPJ_PROPRIETARIO_ANT", Rule::Text},
    {"LRNOTAFISCAL_DATA", Rule::DatePart},
    {"LRNOTAFISCAL_VALOR", Rule::Amount},
    {"LRANOLICENCIAMENTO", Rule::Text},
    {"LRPROTBXCHASSI", Rule::Text},
    {"LRCOR_RENAVAM", Rule::Integer},
    {"LRCOTAIPVA", Rule::Integer},
    {"LRCODPROPRIETARIO_CORR", Rule::Integer},
    {"LRCODMUNICIPIO_ANT", Rule::Text},
    {"LRDATACADASTRO", Rule::DateElseNow},
    {"LRUSUARIO", Rule::Text},
    {"LR_DATA_PRONTO", Rule::Date},
    {"LROBS_CAIXA1", Rule::Text},
    {"LROBS_CAIXA2", Rule::Text},
    {"LROBS_CAIXA3", Rule::Text},
    {"LRAVISAR", Rule::Text},
    {"LR_CNH", Rule::Text},
    {"LR_CNH_CATEGORIA", Rule::Text},
    {"LR_CNH_SERVICO", Rule::Text},
    {"LR_CNH_REGISTRO", Rule::Text},
    {"LR_CNH_EMISSAO", Rule::Date},
    {"LR_CNH_CATEGORIA_PRET", Rule::Text},
    {"LR_CNH_DT1HABILITACAO", Rule::Date},
    {"LR_CNH_RENACH", Rule::Text},
    {"LR_SOLVA_FICHA", Rule::Text},
    {"LR_SOLVA_DATA_INC", Rule::Date},
    {"LR_SOLVA_HORA_INC", Rule::Time},
    {"LR_SOLVA_RETORNO", Rule::Integer},
    {"LR_SOLVA_SEGUENCIAL", Rule::Text},
    {"LR_SOLVA_FICHA_ANO", Rule::Text},
    {"LR_SOLVA_ENVIAR", Rule::Text},
    {"LRNOTAFISCAL_NRO", Rule::Text, {}, "LR_NOTAFISCAL_NRO"}, // the service spells the key with LR_
    {"LR_SOLVA_DT_CONSULTA", Rule::Date},
    {"LR_SOLVA_RETORNO_CONSULTA", Rule::Text},
    {"LRVENDEDOR", Rule::Integer},
    {"LR_LACRA_NOME", Rule::Text},
    {"LR_LACRA_DATA", Rule::Date},
    {"LR_TX_BANCO", Rule::Text},
    {"LR_TX_AGENCIA", Rule::Text},
    {"LR_TX_CONTACORRENTE", Rule::Text},
    {"LR_TX_DATAPG", Rule::Date},
    {"LR_CHAVE_DUT", Rule::Text},
    {"LR_CHAVE_LACRACAO", Rule::Text},
    {"LR_FILA_ENV_SOLVA", Rule::Text},
    {"LRDATA_ALTERACAO", Rule::DateElseNow},
    {"LRATIVO", Rule::Fixed, "S"}, // a key LRATIVO in the answer is not used
    {"LRVALOR_CRV", Rule::Amount},
    {"LRFECHAMENTO", Rule::Text},
    {"LRFROTA", Rule::Text},
    {"LRSTATUS_FINANCEIRO", Rule::Amount},
};
constexpr std::string_view kProcessKeys[] = {"LRPROCESSO_DATA", "LRPROCESSO_NRO"};

// A plain 0 as fallback is the number, not a null text pointer: int matches the int32_t
// constructor exactly, which wins over the conversion to const char*.
constexpr DeskColumn kVehicleColumns[] = {
    {"VEICHASSI", Rule::Step}, // the vehicle's search key
    {"VEIPLACA", Rule::Text},
    {"VEICODVEICULO", Rule::IntegerElse, kUnknownVehicleCode},
    {"VEICODCOMBUS", Rule::IntegerElse, kUnknownCode},
    {"VEICODCOR", Rule::IntegerElse, kUnknownCode},
    {"VEICODMUNICIPIO", Rule::TextElse, kUnknownMunicipality},
    {"VEIANOFAB", Rule::Text},
    {"VEIANOMOD", Rule::Text},
    {"VEICODESPECIE", Rule::IntegerElse, kUnknownCode},
    {"VEICODTIPO", Rule::IntegerElse, kUnknownCode},
    {"VEICODCARROCERIA", Rule::Integer},
    {"VEICODCATEGORIA", Rule::Integer},
    {"VEICODRESTRICAO", Rule::IntegerElse, 0},
    {"VEIPBT", Rule::Text},
    {"VEIRTB", Rule::Text},
    {"VEIRENAVAN", Rule::Text},
    {"VEIDTCADASTRO", Rule::DateElseNow},
    {"VEICOD_FROTA", Rule::Own}, // the desk system's own: never set by the import
    {"VEICAPACIDADE", Rule::Text},
    {"VEICARGATON", Rule::Text},
    {"VEIEIXO", Rule::Text},
    {"VEIRESTRICAO_IPVA", Rule::IntegerElse, 0},
    {"VEIPOTENCIA", Rule::Text},
    {"VEIMOTOCIL", Rule::Text},
    {"VEICAPACIDADE_PASS", Rule::Text},
    {"VEIFINALPLACA", Rule::Integer},
    {"VEI_MALA_PROP", Rule::StrictInteger},
    {"VEI_MALA_ANOLIC", Rule::StrictInteger},
    {"VEI_TANQUE_QTD", Rule::Text},
    {"VEI_TANQUE_VOLUME", Rule::Text},
    {"VEINUMERO_MOTOR", Rule::Text},
    {"VEILOCADORA", Rule::Text},
};
constexpr std::string_view kVehicleKeys[] = {"VEICHASSI"};

// Where a column needs an answerKey but no fallback, {} holds the fallback's place, since the
// fields are filled by position. Without it the key text would land in the fallback and the column
// would look for its own name in the answer.
constexpr DeskColumn kOwnerColumns[] = {
    {"PROCODIGO", Rule::Step}, // the settled owner code, on insert only
    {"PRONOME", Rule::Text},
    {"PROENDERECO", Rule::Text},
    {"PRONUMERO", Rule::Text},
    {"PROCOMPLEMENTO", Rule::Text},
    {"PROBAIRRO", Rule::Text},
    {"PROCEP", Rule::Text},
    {"PROCODMUNICIPIO", Rule::TextElse, kUnknownMunicipality},
    {"PROTELEFONE", Rule::Text},
    {"PROTELEFONE2", Rule::Text},
    {"PRODATANASCIMENTO", Rule::Text}, // the birth date as sent, not parsed
    {"PROESTADOCIVIL", Rule::Text},
    {"PRONACIONALIDADE", Rule::Text},
    {"CPRONATURALIDADE", Rule::Text},
    {"PROSEXO", Rule::Text},
    {"PRORG", Rule::Text},
    {"PRORGEXP", Rule::Text},
    {"PRORGUF", Rule::Text},
    {"PROCPF_CNPJ", Rule::Text},
    {"PRONOMEPAI", Rule::Text},
    {"PRONOMEMAE", Rule::Text},
    {"PROEMAIL", Rule::Text},
    {"PRODTCADASTRO", Rule::TextElseToday},
    {"PROCONTATO", Rule::Text},
    {"PRODEPARTAMENTO", Rule::Text},
    {"PROCODTIPOCLIENTE", Rule::IntegerElse, 0},
    {"PROMES_ANIVERSARIO", Rule::Integer, {}, "PROMES_ANIVERSARI"}, // the service's key is one letter short
    {"PROTIPODOCUMENTO", Rule::Text},
    {"PRONRODOCUMENTO", Rule::Text},
    {"PRO_DOADOR_ORGAO", Rule::Text},
    {"PROTELEFONE_CELULAR", Rule::Text},
    {"PROTELEFONE_COMERCIAL", Rule::Text},
};
constexpr std::string_view kOwnerKeys[] = {"PROCODIGO"};

// The three find columns are also the key columns below, so the record that the select finds is
// the one the update statements address. LVDATA must be given: "2009-09-04" is rearranged to
// "04/09/2009" and read, while an empty text becomes "//", which is no date and fails the ficha.
constexpr DeskColumn kValueColumns[] = {
    {"LVPROCESSO_DATA", Rule::ProcessDate},
    {"LVPROCESSO_NRO", Rule::ProcessNumber},
    {"LVCOD_PLANO_CONTAS", Rule::FindText},
    {"LVVALOR_RECEITA", Rule::StrictAmount, kNoAmount},
    {"LVVALOR_DESPESA", Rule::StrictAmount, kNoAmount},
    {"LVDATA", Rule::YearFirstDate},
    {"LVDESCRICAO", Rule::Text},
    {"LVINDICE_BANCO", Rule::Own},
};
constexpr std::string_view kValueKeys[] = {"LVCOD_PLANO_CONTAS", "LVPROCESSO_DATA", "LVPROCESSO_NRO"};

// The last column reads the same answer key as LPDTENTRADA. With "2009-09-04" the first keeps the
// text "04/09/2009" and the last the date itself; with an empty text the rearranged "//" is only
// punctuation, so both become null.
constexpr DeskColumn kPendencyColumns[] = {
    {"LPPROCESSO_DATA", Rule::ProcessDate},
    {"LPPROCESSO_NRO", Rule::ProcessNumber},
    {"LPINDICE", Rule::FindInteger},
    {"LPMOTIVO", Rule::Text},
    {"LPPROVIDENCIA", Rule::Text},
    {"LPDTENTRADA", Rule::YearFirstDateText},
    {"LPDTVENCIMENTO", Rule::YearFirstDateText},
    {"LPDTSAIDA", Rule::YearFirstDateText},
    {"LPDTENTRADA_2", Rule::YearFirstDateIfGiven, {}, "LPDTENTRADA"}, // the entry date once more, as a date
};
constexpr std::string_view kPendencyKeys[] = {"LPINDICE", "LPPROCESSO_DATA", "LPPROCESSO_NRO"};

// Found by process date, process number, LBGUIA and LBCOD_RECEITA, but updated by LB_INDICE alone,
// which the generator supplies. LBVALOR_GUIA has no fallback, so an empty amount becomes null
// here, where the amounts of kValueColumns become "0,00".
constexpr DeskColumn kGuideColumns[] = {
    {"LB_INDICE", Rule::Generated},
    {"LBPROCESSO_DATA", Rule::ProcessDate},
    {"LBPROCESSO_NRO", Rule::ProcessNumber},
    {"LBGUIA", Rule::FindTextOrNull},
    {"LBCOD_RECEITA", Rule::FindTextOrNull},
    {"LBVENCIMENTO", Rule::Text},
    {"LBNOME", Rule::Text},
    {"LBCPF", Rule::Text},
    {"LBFONE", Rule::Text},
    {"LBENDERECO", Rule::Text},
    {"LBMUNICIPIO", Rule::Text},
    {"LBCEP", Rule::Text},
    {"LBREF1", Rule::Text},
    {"LBREF2", Rule::Text},
    {"LBREF3", Rule::Text},
    {"LBVALOR_BASE", Rule::Text},
    {"LBMULTA", Rule::Text},
    {"LBJUROS", Rule::Text},
    {"LBEXERCICIO", Rule::Text},
    {"LBVALOR1", Rule::Text},
    {"LBVALOR2", Rule::Text},
    {"LBVALOR3", Rule::Text},
    {"LBCONTROLE", Rule::Text},
    {"LBMARCAMODELO", Rule::Text},
    {"LBPLACA", Rule::Text},
    {"LBPLACA_ANT", Rule::Text},
    {"LBCHASSI", Rule::Text},
    {"LBCOMBUSTIVEL", Rule::Text},
    {"LBESPECIE_TIPO", Rule::Text},
    {"LBPROCEDENCIA", Rule::Text},
    {"LBANO_FABR", Rule::Text},
    {"LBCOTA_IPVA", Rule::Text},
    {"LBCOD_PLACA", Rule::Text},
    {"LBRENAVAM", Rule::Text},
    {"LBVIGENCIA", Rule::Text},
    {"LBCAT_SEGURO", Rule::Text},
    {"LBCORRETOR_SEG", Rule::Text},
    {"LBTRIBUTO", Rule::Text},
    {"LBCAE", Rule::Text},
    {"LBOBS_1", Rule::Text},
    {"LBOBS_2", Rule::Text},
    {"LBOBS_3", Rule::Text},
    {"LBOBS_4", Rule::Text},
    {"LBOBS_5", Rule::Text},
    {"LBOBS_6", Rule::Text},
    {"LBFLAG", Rule::Text},
    {"LBDATA_GERACAO", Rule::StrictDateTime},
    {"LBVALOR_TOTAL", Rule::Text},
    {"LBMATRIC_INSCR", Rule::Text},
    {"LBVALOR_GUIA", Rule::StrictAmount},
    {"LBDESCRICAO_GUA", Rule::Text},
    {"LBTIPO_GUIA", Rule::Text},
    {"LBSERVICO_DETRAN", Rule::StrictInteger},
    {"LBVALORIPVA_U", Rule::Text},
    {"LBVALORDPVAT_U", Rule::Text},
    {"LBCOD_SERV_U", Rule::StrictInteger},
    {"LBPARCELA_DPVAT", Rule::Text},
    {"LBLOCAL_ENTREGA", Rule::Text},
    {"LBPARC_IPVADPVAT_AVULSO", Rule::Text},
    {"LBLOTE_BANCO", Rule::Text},
    {"LBLOTE_ARQUIVO", Rule::Text},
    {"LBLOTE_DATA", Rule::YearFirstDateTime},
};
constexpr std::string_view kGuideKeys[] = {"LB_INDICE"};
// These columns are not in kGuideColumns, so the select, which names the field list for this
// table, does not fetch them, and the import has no rule that sets them.
constexpr std::string_view kGuideRefreshExtra[] = {"LBDATA_CADASTRO", "LBEXCLUSIVO_BRADESCO", "LBSEQUENCIA"};

// LAHISTORICO takes no part in finding the record: date and number alone select it, so imports of
// the same process meet the same record.
constexpr DeskColumn kAccessColumns[] = {
    {"LAHISTORICO", Rule::Step}, // a line per import
    {"LAPROCESSO_DATA", Rule::ProcessDate},
    {"LAPROCESSO_NRO", Rule::ProcessNumber},
};
constexpr std::string_view kAccessKeys[] = {"LAPROCESSO_DATA", "LAPROCESSO_NRO"};

// The first four members are filled by position: dataset, table name, columns, keys. The first two
// are both plain texts, so swapping them would compile and put the dataset's name into the SQL.
constexpr DeskTable kProcess{"QRenavam", "LCRENAVAM", kProcessColumns, kProcessKeys};
constexpr DeskTable kVehicle{"QVeiculo", "CDVEICULO", kVehicleColumns, kVehicleKeys};
constexpr DeskTable kOwner{"QProprietario", "CDPROPRIETARIO", kOwnerColumns, kOwnerKeys};
constexpr DeskTable kValue{"QValor", "LCRENAVAM_VALOR", kValueColumns, kValueKeys};
constexpr DeskTable kPendency{"QPendencia", "LCRENAVAM_PENDENCIA", kPendencyColumns, kPendencyKeys};
// Members are named here because several optional ones are set; they must keep the order of their
// declaration in DeskTable. The marker LBINDICE is a key of the answer and not the column
// LB_INDICE, whose value comes from the generator.
constexpr DeskTable kGuide{.dataset = "QTaxa",
                           .name = "LCRENAVAM_BANCO",
                           .columns = kGuideColumns,
                           .keys = kGuideKeys,
                           .generator = "GEN_IDENT_BANCO",
                           .refreshExtra = kGuideRefreshExtra,
                           .selectsFieldList = true,
                           .itemMarker = "LBINDICE"};
constexpr DeskTable kAccess{"QAcesso", "LCRENAVAM_ACESSO", kAccessColumns, kAccessKeys};

} // namespace

const DeskTable& ProcessTable()
{
    return kProcess;
}

const DeskTable& VehicleTable()
{
    return kVehicle;
}

const DeskTable& OwnerTable()
{
    return kOwner;
}

const DeskTable& ValueTable()
{
    return kValue;
}

const DeskTable& PendencyTable()
{
    return kPendency;
}

const DeskTable& GuideTable()
{
    return kGuide;
}

const DeskTable& AccessTable()
{
    return kAccess;
}

// Goes through the columns once, collecting the field list, the generator link and the WHERE
// clause together, then puts the select together from these parts. Names are written into the SQL
// as they stand, without quoting, so a description must hold plain column and table names.
db::DatasetDefinition DatasetOf(const DeskTable& table)
{
    db::DatasetDefinition definition;
    definition.name = table.dataset;
    definition.table = table.name;
    std::string where;
    for (const DeskColumn& column : table.columns) {
        const std::string name(column.name);
        definition.fields.push_back(name);
        // The link holds a single column: with two Generated columns in a table the later one
        // would replace the earlier.
        if (column.rule == Rule::Generated)
            definition.generator = db::GeneratorLink{name, std::string(table.generator), 1};
        // Each parameter bears its column's name, so values are bound by column name. For
        // LCRENAVAM_ACESSO the first find column gives " WHERE LAPROCESSO_DATA = :LAPROCESSO_DATA"
        // and the second adds " AND LAPROCESSO_NRO = :LAPROCESSO_NRO".
        if (FindsRecord(column.rule))
            where += (where.empty() ? " WHERE " : " AND ") + name + " = :" + name;
    }
    // "*" also fetches columns that the description does not list; a table with selectsFieldList
    // gets exactly its described columns, in their order.
    std::string selected = "*";
    if (table.selectsFieldList) {
        selected.clear();
        for (const std::string& field : definition.fields)
            selected += (selected.empty() ? "" : ", ") + field;
    }
    // The where text brings its own leading blank and is empty without find columns, so
    // LCVEICULO-style joins need no special case: the vehicle table simply gives "SELECT * FROM
    // CDVEICULO".
    definition.selectSql = "SELECT " + selected + " FROM " + definition.table + where;
    // Keys keep the order of their own list, which may differ from the columns':
    // LVCOD_PLANO_CONTAS comes first among the keys and third among the fields.
    definition.keys.assign(table.keys.begin(), table.keys.end());
    definition.refreshExtra.assign(table.refreshExtra.begin(), table.refreshExtra.end());
    return definition;
}

} // namespace vantrel::import
