#include "import/FichaImport.h"

#include "import/Conversoes.h"
#include "files/PathCase.h"
#include "service/Procurar.h"
#include "text/ServiceText.h"

#include <algorithm>
#include <exception>
#include <span>
#include <system_error>

namespace vantrel::import
{

namespace
{

// How a column takes its value (the rules of the desk tables).
enum class Rule
{
    Text,
    TextElse,
    Integer,
    IntegerElse,
    StrictInteger,
    Date,
    DateElseNow,
    DatePart,
    Time,
    Amount,
    OwnerCode, // LRCODPROPRIETARIO: the owner code as a number
    Fixed,     // always the fallback text (LRATIVO)
    Skip,      // never set (VEICOD_FROTA, PROCODIGO)
    Today,     // text, else today's date dd/MM/yyyy (PRODTCADASTRO)
};

struct Column
{
    const char* name;
    const char* key; // answer key without its delimiters; nullptr when the column has none
    Rule rule;
    const char* textFallback = nullptr;
    int32_t integerFallback = 0;
};

// LCRENAVAM, columns 4 to 71, in the order of the insert and modify statements.
const Column kProcessColumns[] = {
    {"LRSTATUS", "LRSTATUS", Rule::Integer},
    {"LRUSOFORMULARIO", "LRUSOFORMULARIO", Rule::StrictInteger},
    {"LRESPELHO_ANT", "LRESPELHO_ANT", Rule::Text},
    {"LRUF_ESPELHO_ANT", "LRUF_ESPELHO_ANT", Rule::Text},
    {"LRCHASSI", "LRCHASSI", Rule::Text},
    {"LRCODPROPRIETARIO", nullptr, Rule::OwnerCode},
    {"LRFINANCEIRA", "LRFINANCEIRA", Rule::StrictInteger},
    {"LRARRENDATARIO", "LRARRENDATARIO", Rule::Text},
    {"LRRESERVA_DOMINIO", "LRRESERVA_DOMINIO", Rule::Text},
    {"LRCONTRATO_NRO", "LRCONTRATO_NRO", Rule::Text},
    {"LRCONTRATO_DATA", "LRCONTRATO_DATA", Rule::Date},
    {"LRPLACA_ANTERIOR", "LRPLACA_ANTERIOR", Rule::Text},
    {"LRPROPRIETARIO_ANT", "LRPROPRIETARIO_ANT", Rule::Text},
    {"LRDATATRANSFERENCIA", "LRDATATRANSFERENCIA", Rule::Date},
    {"LRCONTATO", "LRCONTATO", Rule::Text},
    {"LRLOJA", "LRLOJA", Rule::Integer},
    {"LROBSERVACAO", "LROBSERVACAO", Rule::Text},
    {"LRANO_IPVA", "LRANO_IPVA", Rule::Text},
    {"LRCNPJ_PROPRIETARIO_ANT", "LRCNPJ_PROPRIETARIO_ANT", Rule::Text},
    {"LRNOTAFISCAL_DATA", "LRNOTAFISCAL_DATA", Rule::DatePart},
    {"LRNOTAFISCAL_VALOR", "LRNOTAFISCAL_VALOR", Rule::Amount},
    {"LRANOLICENCIAMENTO", "LRANOLICENCIAMENTO", Rule::Text},
    {"LRPROTBXCHASSI", "LRPROTBXCHASSI", Rule::Text},
    {"LRCOR_RENAVAM", "LRCOR_RENAVAM", Rule::Integer},
    {"LRCOTAIPVA", "LRCOTAIPVA", Rule::Integer},
    {"LRCODPROPRIETARIO_CORR", "LRCODPROPRIETARIO_CORR", Rule::Integer},
    {"LRCODMUNICIPIO_ANT", "LRCODMUNICIPIO_ANT", Rule::Text},
    {"LRDATACADASTRO", "LRDATACADASTRO", Rule::DateElseNow},
    {"LRUSUARIO", "LRUSUARIO", Rule::Text},
    {"LR_DATA_PRONTO", "LR_DATA_PRONTO", Rule::Date},
    {"LROBS_CAIXA1", "LROBS_CAIXA1", Rule::Text},
    {"LROBS_CAIXA2", "LROBS_CAIXA2", Rule::Text},
    {"LROBS_CAIXA3", "LROBS_CAIXA3", Rule::Text},
    {"LRAVISAR", "LRAVISAR", Rule::Text},
    {"LR_CNH", "LR_CNH", Rule::Text},
    {"LR_CNH_CATEGORIA", "LR_CNH_CATEGORIA", Rule::Text},
    {"LR_CNH_SERVICO", "LR_CNH_SERVICO", Rule::Text},
    {"LR_CNH_REGISTRO", "LR_CNH_REGISTRO", Rule::Text},
    {"LR_CNH_EMISSAO", "LR_CNH_EMISSAO", Rule::Date},
    {"LR_CNH_CATEGORIA_PRET", "LR_CNH_CATEGORIA_PRET", Rule::Text},
    {"LR_CNH_DT1HABILITACAO", "LR_CNH_DT1HABILITACAO", Rule::Date},
    {"LR_CNH_RENACH", "LR_CNH_RENACH", Rule::Text},
    {"LR_SOLVA_FICHA", "LR_SOLVA_FICHA", Rule::Text},
    {"LR_SOLVA_DATA_INC", "LR_SOLVA_DATA_INC", Rule::Date},
    {"LR_SOLVA_HORA_INC", "LR_SOLVA_HORA_INC", Rule::Time},
    {"LR_SOLVA_RETORNO", "LR_SOLVA_RETORNO", Rule::Integer},
    {"LR_SOLVA_SEGUENCIAL", "LR_SOLVA_SEGUENCIAL", Rule::Text},
    {"LR_SOLVA_FICHA_ANO", "LR_SOLVA_FICHA_ANO", Rule::Text},
    {"LR_SOLVA_ENVIAR", "LR_SOLVA_ENVIAR", Rule::Text},
    {"LRNOTAFISCAL_NRO", "LR_NOTAFISCAL_NRO", Rule::Text}, // the service spells the key with LR_
    {"LR_SOLVA_DT_CONSULTA", "LR_SOLVA_DT_CONSULTA", Rule::Date},
    {"LR_SOLVA_RETORNO_CONSULTA", "LR_SOLVA_RETORNO_CONSULTA", Rule::Text},
    {"LRVENDEDOR", "LRVENDEDOR", Rule::Integer},
    {"LR_LACRA_NOME", "LR_LACRA_NOME", Rule::Text},
    {"LR_LACRA_DATA", "LR_LACRA_DATA", Rule::Date},
    {"LR_TX_BANCO", "LR_TX_BANCO", Rule::Text},
    {"LR_TX_AGENCIA", "LR_TX_AGENCIA", Rule::Text},
    {"LR_TX_CONTACORRENTE", "LR_TX_CONTACORRENTE", Rule::Text},
    {"LR_TX_DATAPG", "LR_TX_DATAPG", Rule::Date},
    {"LR_CHAVE_DUT", "LR_CHAVE_DUT", Rule::Text},
    {"LR_CHAVE_LACRACAO", "LR_CHAVE_LACRACAO", Rule::Text},
    {"LR_FILA_ENV_SOLVA", "LR_FILA_ENV_SOLVA", Rule::Text},
    {"LRDATA_ALTERACAO", "LRDATA_ALTERACAO", Rule::DateElseNow},
    {"LRATIVO", nullptr, Rule::Fixed, "S"}, // a key LRATIVO in the answer is not used
    {"LRVALOR_CRV", "LRVALOR_CRV", Rule::Amount},
    {"LRFECHAMENTO", "LRFECHAMENTO", Rule::Text},
    {"LRFROTA", "LRFROTA", Rule::Text},
    {"LRSTATUS_FINANCEIRO", "LRSTATUS_FINANCEIRO", Rule::Amount},
};

constexpr int32_t kUnknownVehicleCode = 999999;
constexpr int32_t kUnknownCode = 99;
const char* const kUnknownMunicipality = "9999";

// CDVEICULO, VEIPLACA to VEILOCADORA (VEICHASSI is set first, by ImportVehicle).
const Column kVehicleColumns[] = {
    {"VEIPLACA", "VEIPLACA", Rule::Text},
    {"VEICODVEICULO", "VEICODVEICULO", Rule::IntegerElse, nullptr, kUnknownVehicleCode},
    {"VEICODCOMBUS", "VEICODCOMBUS", Rule::IntegerElse, nullptr, kUnknownCode},
    {"VEICODCOR", "VEICODCOR", Rule::IntegerElse, nullptr, kUnknownCode},
    {"VEICODMUNICIPIO", "VEICODMUNICIPIO", Rule::TextElse, kUnknownMunicipality},
    {"VEIANOFAB", "VEIANOFAB", Rule::Text},
    {"VEIANOMOD", "VEIANOMOD", Rule::Text},
    {"VEICODESPECIE", "VEICODESPECIE", Rule::IntegerElse, nullptr, kUnknownCode},
    {"VEICODTIPO", "VEICODTIPO", Rule::IntegerElse, nullptr, kUnknownCode},
    {"VEICODCARROCERIA", "VEICODCARROCERIA", Rule::Integer},
    {"VEICODCATEGORIA", "VEICODCATEGORIA", Rule::Integer},
    {"VEICODRESTRICAO", "VEICODRESTRICAO", Rule::IntegerElse, nullptr, 0},
    {"VEIPBT", "VEIPBT", Rule::Text},
    {"VEIRTB", "VEIRTB", Rule::Text},
    {"VEIRENAVAN", "VEIRENAVAN", Rule::Text},
    {"VEIDTCADASTRO", "VEIDTCADASTRO", Rule::DateElseNow},
    {"VEICOD_FROTA", nullptr, Rule::Skip}, // the desk system's own: never set by the import
    {"VEICAPACIDADE", "VEICAPACIDADE", Rule::Text},
    {"VEICARGATON", "VEICARGATON", Rule::Text},
    {"VEIEIXO", "VEIEIXO", Rule::Text},
    {"VEIRESTRICAO_IPVA", "VEIRESTRICAO_IPVA", Rule::IntegerElse, nullptr, 0},
    {"VEIPOTENCIA", "VEIPOTENCIA", Rule::Text},
    {"VEIMOTOCIL", "VEIMOTOCIL", Rule::Text},
    {"VEICAPACIDADE_PASS", "VEICAPACIDADE_PASS", Rule::Text},
    {"VEIFINALPLACA", "VEIFINALPLACA", Rule::Integer},
    {"VEI_MALA_PROP", "VEI_MALA_PROP", Rule::StrictInteger},
    {"VEI_MALA_ANOLIC", "VEI_MALA_ANOLIC", Rule::StrictInteger},
    {"VEI_TANQUE_QTD", "VEI_TANQUE_QTD", Rule::Text},
    {"VEI_TANQUE_VOLUME", "VEI_TANQUE_VOLUME", Rule::Text},
    {"VEINUMERO_MOTOR", "VEINUMERO_MOTOR", Rule::Text},
    {"VEILOCADORA", "VEILOCADORA", Rule::Text},
};

// CDPROPRIETARIO, PRONOME to PROTELEFONE_COMERCIAL (PROCODIGO is set by ImportOwner on insert only).
const Column kOwnerColumns[] = {
    {"PRONOME", "PRONOME", Rule::Text},
    {"PROENDERECO", "PROENDERECO", Rule::Text},
    {"PRONUMERO", "PRONUMERO", Rule::Text},
    {"PROCOMPLEMENTO", "PROCOMPLEMENTO", Rule::Text},
    {"PROBAIRRO", "PROBAIRRO", Rule::Text},
    {"PROCEP", "PROCEP", Rule::Text},
    {"PROCODMUNICIPIO", "PROCODMUNICIPIO", Rule::TextElse, kUnknownMunicipality},
    {"PROTELEFONE", "PROTELEFONE", Rule::Text},
    {"PROTELEFONE2", "PROTELEFONE2", Rule::Text},
    {"PRODATANASCIMENTO", "PRODATANASCIMENTO", Rule::Text}, // the birth date as sent, not parsed
    {"PROESTADOCIVIL", "PROESTADOCIVIL", Rule::Text},
    {"PRONACIONALIDADE", "PRONACIONALIDADE", Rule::Text},
    {"CPRONATURALIDADE", "CPRONATURALIDADE", Rule::Text},
    {"PROSEXO", "PROSEXO", Rule::Text},
    {"PRORG", "PRORG", Rule::Text},
    {"PRORGEXP", "PRORGEXP", Rule::Text},
    {"PRORGUF", "PRORGUF", Rule::Text},
    {"PROCPF_CNPJ", "PROCPF_CNPJ", Rule::Text},
    {"PRONOMEPAI", "PRONOMEPAI", Rule::Text},
    {"PRONOMEMAE", "PRONOMEMAE", Rule::Text},
    {"PROEMAIL", "PROEMAIL", Rule::Text},
    {"PRODTCADASTRO", "PRODTCADASTRO", Rule::Today},
    {"PROCONTATO", "PROCONTATO", Rule::Text},
    {"PRODEPARTAMENTO", "PRODEPARTAMENTO", Rule::Text},
    {"PROCODTIPOCLIENTE", "PROCODTIPOCLIENTE", Rule::IntegerElse, nullptr, 0},
    {"PROMES_ANIVERSARIO", "PROMES_ANIVERSARI", Rule::Integer}, // the service's key is one letter short
    {"PROTIPODOCUMENTO", "PROTIPODOCUMENTO", Rule::Text},
    {"PRONRODOCUMENTO", "PRONRODOCUMENTO", Rule::Text},
    {"PRO_DOADOR_ORGAO", "PRO_DOADOR_ORGAO", Rule::Text},
    {"PROTELEFONE_CELULAR", "PROTELEFONE_CELULAR", Rule::Text},
    {"PROTELEFONE_COMERCIAL", "PROTELEFONE_COMERCIAL", Rule::Text},
};

// How a bank-guide column takes its text.
enum class GuideRule
{
    Marker,   // LBINDICE: decides whether the guide is written; not stored
    Identity, // LBGUIA, LBCOD_RECEITA: find the guide; stored on insert only
    Text,
    Amount,   // every "." becomes ","; a regional amount or the ficha fails
    Integer,  // a decimal integer or the ficha fails
    DateTime, // dd/mm/yyyy with an optional time, or the ficha fails
    LotDate,  // yyyy-mm-dd hh:mm:ss rearranged, then as DateTime
};

struct GuideKey
{
    const char* name; // the key before the item number, and the column
    GuideRule rule;
};

// The keys of a guide in the order they are read.
const GuideKey kGuideKeys[] = {
    {"LBINDICE", GuideRule::Marker},
    {"LBGUIA", GuideRule::Identity},
    {"LBCOD_RECEITA", GuideRule::Identity},
    {"LBVENCIMENTO", GuideRule::Text},
    {"LBNOME", GuideRule::Text},
    {"LBCPF", GuideRule::Text},
    {"LBFONE", GuideRule::Text},
    {"LBENDERECO", GuideRule::Text},
    {"LBMUNICIPIO", GuideRule::Text},
    {"LBCEP", GuideRule::Text},
    {"LBREF1", GuideRule::Text},
    {"LBREF2", GuideRule::Text},
    {"LBREF3", GuideRule::Text},
    {"LBVALOR_BASE", GuideRule::Text},
    {"LBMULTA", GuideRule::Text},
    {"LBJUROS", GuideRule::Text},
    {"LBEXERCICIO", GuideRule::Text},
    {"LBVALOR1", GuideRule::Text},
    {"LBVALOR2", GuideRule::Text},
    {"LBVALOR3", GuideRule::Text},
    {"LBCONTROLE", GuideRule::Text},
    {"LBMARCAMODELO", GuideRule::Text},
    {"LBPLACA", GuideRule::Text},
    {"LBPLACA_ANT", GuideRule::Text},
    {"LBCHASSI", GuideRule::Text},
    {"LBCOMBUSTIVEL", GuideRule::Text},
    {"LBESPECIE_TIPO", GuideRule::Text},
    {"LBPROCEDENCIA", GuideRule::Text},
    {"LBANO_FABR", GuideRule::Text},
    {"LBCOTA_IPVA", GuideRule::Text},
    {"LBCOD_PLACA", GuideRule::Text},
    {"LBRENAVAM", GuideRule::Text},
    {"LBVIGENCIA", GuideRule::Text},
    {"LBCAT_SEGURO", GuideRule::Text},
    {"LBCORRETOR_SEG", GuideRule::Text},
    {"LBTRIBUTO", GuideRule::Text},
    {"LBCAE", GuideRule::Text},
    {"LBOBS_1", GuideRule::Text},
    {"LBOBS_2", GuideRule::Text},
    {"LBOBS_3", GuideRule::Text},
    {"LBOBS_4", GuideRule::Text},
    {"LBOBS_5", GuideRule::Text},
    {"LBOBS_6", GuideRule::Text},
    {"LBFLAG", GuideRule::Text},
    {"LBDATA_GERACAO", GuideRule::DateTime},
    {"LBVALOR_TOTAL", GuideRule::Text},
    {"LBMATRIC_INSCR", GuideRule::Text},
    {"LBVALOR_GUIA", GuideRule::Amount},
    {"LBDESCRICAO_GUA", GuideRule::Text},
    {"LBTIPO_GUIA", GuideRule::Text},
    {"LBSERVICO_DETRAN", GuideRule::Integer},
    {"LBVALORIPVA_U", GuideRule::Text},
    {"LBVALORDPVAT_U", GuideRule::Text},
    {"LBCOD_SERV_U", GuideRule::Integer},
    {"LBPARCELA_DPVAT", GuideRule::Text},
    {"LBLOCAL_ENTREGA", GuideRule::Text},
    {"LBPARC_IPVADPVAT_AVULSO", GuideRule::Text},
    {"LBLOTE_BANCO", GuideRule::Text},
    {"LBLOTE_ARQUIVO", GuideRule::Text},
    {"LBLOTE_DATA", GuideRule::LotDate},
};

const char* const kLastOwnerSql = "Select * from cdultimo";
const char* const kServerDateSql = "SELECT CURRENT_DATE AS DATA_SERVER FROM RDB$DATABASE";
const char* const kNextProcessSql = "SELECT GEN_ID ( ULTIMO_PROCESSO_DIA ,1 ) as PDIA FROM RDB$DATABASE";
const char* const kOwnerByDocumentSql = "SELECT PROCODIGO FROM CDPROPRIETARIO WHERE PROCPF_CNPJ = :codigo";
const char* const kFichaStoredSql = "SELECT LRFICHA FROM LCRENAVAM WHERE LRFICHA = :FICHA";
const char* const kNextLocalFichaSql = "SELECT GEN_ID(ULTIMA_FICHA, 1) FROM RDB$DATABASE";
const char* const kProcessByFichaSql = "SELECT * FROM LCRENAVAM WHERE LRFICHA=:FICHA";
const char* const kVehicleLookupSql = "SELECT VEICHASSI FROM CDVEICULO WHERE VEICHASSI = :chassi";
const char* const kVehicleEditSql = "SELECT * FROM CDVEICULO WHERE VEICHASSI = :chassi";
const char* const kOwnerLookupSql = "SELECT PROCODIGO FROM CDPROPRIETARIO WHERE\nPROCPF_CNPJ=:codigo";
const char* const kOwnerEditSql = "SELECT * FROM CDPROPRIETARIO WHERE PROCODIGO=:COD";
const char* const kStoreNameSql = "SELECT LJNOME FROM CDLOJA WHERE LJCODIGO = :LJCODIGO";

const char* const kHistoryTag = "[AGENCIA] ";
const char* const kNewProcessText = " Novo processo importado Ficha: ";
const char* const kDeskDocumentsText = " Desp.: ";
const char* const kStoreText = " Loja: ";
const char* const kUpdatedText = " Dados atualizados do processo. Ficha: ";
const char kHistoryLineBreak = '\r'; // the desk system's history keeps lines apart by one CR

std::string Lookup(std::string_view name, const AnswerIndex& answer)
{
    return answer.Lookup(Key(name));
}

std::string LookupItem(std::string_view name, int n, const AnswerIndex& answer)
{
    return answer.Lookup(IndexedKey(name, n));
}

constexpr std::string_view kValueItemNames[] = {"LVCOD_PLANO_CONTAS", "LVVALOR_RECEITA", "LVVALOR_DESPESA", "LVDATA",
                                                "LVDESCRICAO"};
constexpr std::string_view kPendencyItemNames[] = {"LPINDICE",    "LPMOTIVO",       "LPPROVIDENCIA",
                                                   "LPDTENTRADA", "LPDTVENCIMENTO", "LPDTSAIDA"};

// The last item number an item loop has to run for a count the answer gives. An item above the
// highest that the answer holds has every key absent, so it ends as the first such item does (a
// value or pendency without keys fails the ficha, a guide without LBINDICE is passed over): running
// that first one and no more leaves every result as the whole count would, without a loop of up to
// 2^31 items over keys that are not there.
int64_t LastItem(int count, const AnswerIndex& answer, std::span<const std::string_view> names)
{
    return std::min<int64_t>(count, int64_t{answer.HighestItem(names)} + 1);
}

std::string TrimBlanks(std::string_view text)
{
    // As the key lookup trims: every byte of code 32 or less.
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    return std::string(text.substr(begin, end - begin));
}

void ReplaceFirst(std::string& text, char from, char to)
{
    if (const auto at = text.find(from); at != std::string::npos)
        text[at] = to;
}

void ReplaceAll(std::string& text, char from, char to)
{
    for (char& c : text)
        if (c == from)
            c = to;
}

// An amount that fails the ficha names the text as the service sent it.
db::Currency StrictAmountOf(std::string_view column, const std::string& received, const std::string& converted)
{
    const auto amount = ParseAmount(converted);
    if (!amount)
        throw ConversionError(std::string(column) + ": " + QuoteServiceText(received) + " is not an amount");
    return *amount;
}

// The lookup query, cleared and given a new statement (steps 1 and 2 of its reuse).
db::Query& PrepareLookup(db::DeskDatabase& desk, const char* sql)
{
    desk.qryConsulta.close();
    desk.qryConsulta.clearParams();
    desk.qryConsulta.setSql(sql);
    return desk.qryConsulta;
}

// A record left half-filled by an earlier failure is discarded before its dataset is used again.
void DiscardPending(db::Dataset& dataset)
{
    const auto state = dataset.state();
    if (state == db::Dataset::State::Insert || state == db::Dataset::State::Edit)
        dataset.cancel();
}

// Cancels the dataset's unposted record when the scope is left by an exception, so that a failed
// ficha never leaves a record in insert or edit state behind it.
class PendingRecordGuard
{
public:
    explicit PendingRecordGuard(db::Dataset& dataset) : dataset_(dataset), exceptions_(std::uncaught_exceptions()) {}
    ~PendingRecordGuard()
    {
        if (std::uncaught_exceptions() <= exceptions_)
            return;
        try {
            DiscardPending(dataset_);
        } catch (...) {
            // The failure that is on its way matters more; close() discards the record at the latest.
        }
    }
    PendingRecordGuard(const PendingRecordGuard&) = delete;
    PendingRecordGuard& operator=(const PendingRecordGuard&) = delete;

private:
    db::Dataset& dataset_;
    int exceptions_;
};

template <size_t N> std::vector<std::string> ReadColumns(const Column (&columns)[N], const AnswerIndex& answer)
{
    std::vector<std::string> values;
    values.reserve(N);
    for (const auto& column : columns)
        values.push_back(column.key ? Lookup(column.key, answer) : std::string());
    return values;
}

// Sets the columns of a record by their rules, in the table's order.
template <size_t N>
void SetColumns(db::Dataset& dataset, const Column (&columns)[N], const std::vector<std::string>& values,
                const std::string& ownerCode)
{
    for (size_t i = 0; i < N; ++i) {
        const Column& column = columns[i];
        const std::string& value = values[i];
        if (column.rule == Rule::Skip)
            continue;
        db::Field& field = dataset.field(column.name);
        switch (column.rule) {
        case Rule::Text:
            SetText(field, value);
            break;
        case Rule::TextElse:
            SetTextElse(field, value, column.textFallback);
            break;
        case Rule::Today:
            SetTextElse(field, value, FormatDayMonthYear(Now()));
            break;
        case Rule::Integer:
            SetInteger(field, value);
            break;
        case Rule::IntegerElse:
            SetIntegerElse(field, value, column.integerFallback);
            break;
        case Rule::StrictInteger:
            SetStrictInteger(field, value);
            break;
        case Rule::Date:
            SetDate(field, value);
            break;
        case Rule::DateElseNow:
            SetDateElseNow(field, value);
            break;
        case Rule::DatePart:
            SetDatePart(field, value);
            break;
        case Rule::Time:
            SetTime(field, value);
            break;
        case Rule::Amount:
            SetAmount(field, value);
            break;
        case Rule::OwnerCode:
            SetStrictNumber(field, ownerCode);
            break;
        case Rule::Fixed:
            SetText(field, column.textFallback);
            break;
        case Rule::Skip:
            break;
        }
    }
}

} // namespace

struct FichaImporter::Values
{
    std::vector<std::string> process; // by kProcessColumns
    std::vector<std::string> vehicle; // by kVehicleColumns
    std::vector<std::string> owner;   // by kOwnerColumns
    std::string processChassis;       // LRCHASSI, compared with a stored process
    std::string chassis;              // VEICHASSI
    std::string ownerDocument;        // PROCPF_CNPJ, the owner's search key
};

FichaImporter::FichaImporter(db::DeskDatabase& desk, std::filesystem::path groupFlagFile)
    : desk_(desk), groupFlagFile_(std::move(groupFlagFile)), values_(std::make_unique<Values>())
{
}

FichaImporter::~FichaImporter() = default;

bool FichaImporter::GroupMode() const
{
    return ExistsIgnoringCase(groupFlagFile_);
}

void FichaImporter::ReadProcessRecordValues(const std::string& fichaAnswer)
{
    fichaAnswer_ = AnswerIndex(fichaAnswer);
    // Settled in this order; a failure leaves what was settled before it.
    state_.docSsp = Lookup("DOCUMENTO_SSP", fichaAnswer_);
    state_.docDesp = Lookup("DOCUMENTO_DESP", fichaAnswer_);

    auto& last = PrepareLookup(desk_, kLastOwnerSql);
    last.open();
    const int64_t lastOwner = last.isEmpty() ? 0 : last.field("ulProprietario").asInteger();
    state_.candidateOwnerCode = std::to_string(lastOwner + 1);

    state_.fichaNumber = Lookup("LRFICHA", fichaAnswer_);

    auto& serverDate = PrepareLookup(desk_, kServerDateSql);
    serverDate.open();
    const auto today = serverDate.field("DATA_SERVER").asDateTime();
    if (!today)
        throw db::DbError("DATA_SERVER: the server gave no date");
    state_.processDate = FormatYearMonthDay(*today);

    auto& process = PrepareLookup(desk_, kNextProcessSql);
    process.open();
    state_.processNumber = process.field("PDIA").asText();

    auto& owner = PrepareLookup(desk_, kOwnerByDocumentSql);
    owner.setParam("codigo", Lookup("PROCPF_CNPJ", fichaAnswer_));
    owner.open();
    state_.ownerCode = owner.isEmpty() ? state_.candidateOwnerCode : NumberText(owner.field("PROCODIGO").value());
    owner.close();

    values_->process = ReadColumns(kProcessColumns, fichaAnswer_);
    values_->processChassis = Lookup("LRCHASSI", fichaAnswer_);
}

const AnswerIndex& FichaImporter::IndexFor(const std::string& answer, std::optional<AnswerIndex>& other) const
{
    return fichaAnswer_.text() == answer ? fichaAnswer_ : other.emplace(answer);
}

void FichaImporter::ReadVehicleOwnerValues(const std::string& fichaAnswer)
{
    std::optional<AnswerIndex> other;
    const AnswerIndex& answer = IndexFor(fichaAnswer, other);
    values_->vehicle = ReadColumns(kVehicleColumns, answer);
    values_->owner = ReadColumns(kOwnerColumns, answer);
    values_->chassis = Lookup("VEICHASSI", answer);
    values_->ownerDocument = Lookup("PROCPF_CNPJ", answer);
}

void FichaImporter::ReadItemCounts(const std::string& fichaAnswer)
{
    std::optional<AnswerIndex> other;
    const AnswerIndex& answer = IndexFor(fichaAnswer, other);
    const auto count = [&](const char* key) {
        const std::string text = Lookup(key, answer);
        return text.empty() ? 0 : StrictInteger(key, text);
    };
    ItemCounts counts;
    counts.pendencies = count("QUANTIDADE");
    counts.values = count("QTDE_VALOR");
    counts.guides = count("QTDE_TAXA");
    state_.counts = counts;
}

void FichaImporter::WriteProcessRecord(const std::string& pollAnswer, int itemNumber)
{
    WriteProcessRecordOffered(itemNumber, LookupKey(IndexedKey("LRFICHA", itemNumber), pollAnswer));
}

void FichaImporter::WriteProcessRecord(const AnswerIndex& pollAnswer, int itemNumber)
{
    WriteProcessRecordOffered(itemNumber, pollAnswer.Lookup(IndexedKey("LRFICHA", itemNumber)));
}

void FichaImporter::WriteProcessRecordOffered(int itemNumber, const std::string& offered)
{
    // Existence check by the number under which the poll answer offered the ficha.
    const std::string pollKey = "LRFICHA" + std::to_string(itemNumber);
    const int32_t offeredNumber = StrictInteger(pollKey, offered);
    auto& stored = PrepareLookup(desk_, kFichaStoredSql);
    stored.setParam("FICHA", int64_t{offeredNumber});
    stored.open();
    const bool exists = stored.rowCount() > 0;
    stored.close();

    db::Dataset& renavam = desk_.QRenavam;
    DiscardPending(renavam);
    PendingRecordGuard guard(renavam);
    const auto startNewRecord = [&](const auto& setFicha) {
        renavam.open();
        renavam.append();
        SetText(renavam.field("LRPROCESSO_DATA"), state_.processDate);
        SetStrictInteger(renavam.field("LRPROCESSO_NRO"), state_.processNumber);
        setFicha(renavam.field("LRFICHA"));
    };

    if (exists) {
        renavam.close();
        renavam.setSelect(kProcessByFichaSql);
        renavam.setParam("FICHA", int64_t{StrictInteger("LRFICHA", state_.fichaNumber)});
        renavam.open();
        std::string storedOwner;
        std::string storedChassis;
        if (!renavam.isEmpty()) {
            storedOwner = NumberText(renavam.field("LRCODPROPRIETARIO").value());
            storedChassis = renavam.field("LRCHASSI").asText();
        }
        if (storedOwner == state_.ownerCode && storedChassis == values_->processChassis) {
            // The same process: updated in place under its stored identity and ficha number.
            renavam.edit();
            state_.processDate = renavam.field("LRPROCESSO_DATA").asText();
            state_.processNumber = renavam.field("LRPROCESSO_NRO").asText();
        } else {
            // The number is in use for another owner or vehicle: a second process, numbered locally.
            auto& next = PrepareLookup(desk_, kNextLocalFichaSql);
            next.open();
            const int64_t localFicha = next.field(0).asInteger();
            next.close();
            startNewRecord([&](db::Field& field) { field.setInteger(localFicha); });
        }
    } else {
        startNewRecord([&](db::Field& field) { SetStrictInteger(field, state_.fichaNumber); });
    }

    SetColumns(renavam, kProcessColumns, values_->process, state_.ownerCode);
    renavam.post();
}

void FichaImporter::ImportValues()
{
    if (state_.counts.values <= 0)
        return;
    db::Dataset& valor = desk_.QValor;
    const int32_t processNumber = StrictInteger("LVPROCESSO_NRO", state_.processNumber);
    const int64_t last = LastItem(state_.counts.values, fichaAnswer_, kValueItemNames);
    for (int64_t item = 1; item <= last; ++item) {
        const int n = static_cast<int>(item); // 64-bit counter: a count of INT_MAX ends the loop
        const std::string code = LookupItem("LVCOD_PLANO_CONTAS", n, fichaAnswer_);
        const std::string revenueReceived = LookupItem("LVVALOR_RECEITA", n, fichaAnswer_);
        const std::string expenseReceived = LookupItem("LVVALOR_DESPESA", n, fichaAnswer_);
        const std::string date = LookupItem("LVDATA", n, fichaAnswer_);
        const std::string description = LookupItem("LVDESCRICAO", n, fichaAnswer_);
        std::string revenue = revenueReceived;
        std::string expense = expenseReceived;
        ReplaceFirst(revenue, '.', ',');
        ReplaceFirst(expense, '.', ',');

        DiscardPending(valor);
        valor.close();
        valor.setParam("LVPROCESSO_DATA", state_.processDate);
        valor.setParam("LVPROCESSO_NRO", int64_t{processNumber});
        valor.setParam("LVCOD_PLANO_CONTAS", code);
        valor.open();
        PendingRecordGuard guard(valor);
        if (valor.isEmpty()) {
            valor.append();
            SetText(valor.field("LVPROCESSO_DATA"), state_.processDate);
            valor.field("LVPROCESSO_NRO").setInteger(processNumber);
            SetText(valor.field("LVCOD_PLANO_CONTAS"), code);
        } else {
            valor.edit();
        }
        const char* const kZero = "0,00";
        valor.field("LVVALOR_RECEITA")
            .setCurrency(StrictAmountOf("LVVALOR_RECEITA", revenueReceived, revenue.empty() ? kZero : revenue));
        valor.field("LVVALOR_DESPESA")
            .setCurrency(StrictAmountOf("LVVALOR_DESPESA", expenseReceived, expense.empty() ? kZero : expense));
        valor.field("LVDATA").setDateTime(StrictDate("LVDATA", RearrangeDate(date)));
        SetText(valor.field("LVDESCRICAO"), description);
        valor.post();
        valor.close();
    }
}

void FichaImporter::ImportPendencies()
{
    if (state_.counts.pendencies <= 0)
        return;
    db::Dataset& pendencia = desk_.QPendencia;
    const int32_t processNumber = StrictInteger("LPPROCESSO_NRO", state_.processNumber);
    const int64_t last = LastItem(state_.counts.pendencies, fichaAnswer_, kPendencyItemNames);
    for (int64_t item = 1; item <= last; ++item) {
        const int n = static_cast<int>(item); // 64-bit counter: a count of INT_MAX ends the loop
        const std::string index = LookupItem("LPINDICE", n, fichaAnswer_);
        const std::string reason = LookupItem("LPMOTIVO", n, fichaAnswer_);
        const std::string action = LookupItem("LPPROVIDENCIA", n, fichaAnswer_);
        const std::string entry = RearrangeDate(LookupItem("LPDTENTRADA", n, fichaAnswer_));
        const std::string due = RearrangeDate(LookupItem("LPDTVENCIMENTO", n, fichaAnswer_));
        const std::string exit = RearrangeDate(LookupItem("LPDTSAIDA", n, fichaAnswer_));
        const int32_t pendencyIndex = StrictInteger("LPINDICE", index);

        DiscardPending(pendencia);
        pendencia.close();
        pendencia.setParam("LPPROCESSO_DATA", state_.processDate);
        pendencia.setParam("LPPROCESSO_NRO", int64_t{processNumber});
        pendencia.setParam("LPINDICE", int64_t{pendencyIndex});
        pendencia.open();
        PendingRecordGuard guard(pendencia);
        if (pendencia.isEmpty()) {
            pendencia.append();
            SetText(pendencia.field("LPPROCESSO_DATA"), state_.processDate);
            pendencia.field("LPPROCESSO_NRO").setInteger(processNumber);
            pendencia.field("LPINDICE").setInteger(pendencyIndex);
        } else {
            pendencia.edit();
        }
        SetText(pendencia.field("LPMOTIVO"), reason);
        SetText(pendencia.field("LPPROVIDENCIA"), action);

        // A date with nothing but punctuation left (an empty one rearranges into "//") is no date.
        const auto given = [](const std::string& rearranged) {
            return !TrimBlanks(StripPunctuation(rearranged)).empty();
        };
        if (given(entry)) {
            SetText(pendencia.field("LPDTENTRADA"), entry);
            pendencia.field("LPDTENTRADA_2").setDateTime(StrictDate("LPDTENTRADA", entry));
        } else {
            pendencia.field("LPDTENTRADA").setNull();
            pendencia.field("LPDTENTRADA_2").setNull();
        }
        if (given(due))
            SetText(pendencia.field("LPDTVENCIMENTO"), due);
        else
            pendencia.field("LPDTVENCIMENTO").setNull();
        if (given(exit))
            SetText(pendencia.field("LPDTSAIDA"), exit);
        else
            pendencia.field("LPDTSAIDA").setNull();
        pendencia.post();
        pendencia.close();
    }
}

void FichaImporter::ImportBankGuides()
{
    if (GroupMode() && state_.counts.guides > 0) {
        db::Dataset& taxa = desk_.QTaxa;
        const int32_t processNumber = StrictInteger("LBPROCESSO_NRO", state_.processNumber);
        std::vector<std::string> texts(std::size(kGuideKeys));
        std::vector<std::string_view> names;
        for (const GuideKey& key : kGuideKeys)
            names.emplace_back(key.name);
        const int64_t last = LastItem(state_.counts.guides, fichaAnswer_, names);
        for (int64_t item = 1; item <= last; ++item) {
            const int n = static_cast<int>(item); // 64-bit counter: a count of INT_MAX ends the loop
            for (size_t k = 0; k < std::size(kGuideKeys); ++k)
                texts[k] = LookupItem(kGuideKeys[k].name, n, fichaAnswer_);
            if (texts[0].empty())
                continue; // no LBINDICE: the guide is not written
            const std::string& guide = texts[1];
            const std::string& revenueCode = texts[2];
            // An empty guide number or revenue code is bound as null, which matches no stored row.
            const auto textOrNull = [](const std::string& text) {
                return text.empty() ? db::Value{} : db::Value{text};
            };

            DiscardPending(taxa);
            taxa.close();
            taxa.setParam("LBPROCESSO_DATA", state_.processDate);
            taxa.setParam("LBPROCESSO_NRO", int64_t{processNumber});
            taxa.setParam("LBGUIA", textOrNull(guide));
            taxa.setParam("LBCOD_RECEITA", textOrNull(revenueCode));
            taxa.open();
            PendingRecordGuard guard(taxa);
            if (taxa.isEmpty()) {
                taxa.append(); // LB_INDICE from GEN_IDENT_BANCO
                SetText(taxa.field("LBPROCESSO_DATA"), state_.processDate);
                taxa.field("LBPROCESSO_NRO").setInteger(processNumber);
                SetText(taxa.field("LBGUIA"), guide);
                SetText(taxa.field("LBCOD_RECEITA"), revenueCode);
            } else {
                taxa.edit();
            }
            for (size_t k = 0; k < std::size(kGuideKeys); ++k) {
                const GuideKey& key = kGuideKeys[k];
                if (key.rule == GuideRule::Marker || key.rule == GuideRule::Identity)
                    continue;
                db::Field& field = taxa.field(key.name);
                const std::string& text = texts[k];
                if (text.empty()) {
                    field.setNull();
                    continue;
                }
                switch (key.rule) {
                case GuideRule::Text:
                    SetText(field, text);
                    break;
                case GuideRule::Amount: {
                    std::string converted = text;
                    ReplaceAll(converted, '.', ',');
                    field.setCurrency(StrictAmountOf(key.name, text, converted));
                    break;
                }
                case GuideRule::Integer:
                    field.setInteger(StrictInteger(key.name, text));
                    break;
                case GuideRule::DateTime:
                    field.setDateTime(StrictDateTime(key.name, text));
                    break;
                case GuideRule::LotDate:
                    field.setDateTime(StrictDateTime(key.name, RearrangeDateTime(text)));
                    break;
                case GuideRule::Marker:
                case GuideRule::Identity:
                    break;
                }
            }
            taxa.post();
            taxa.close();
        }
    }
    desk_.CommitPoint();
}

void FichaImporter::ImportVehicle()
{
    const std::string& chassis = values_->chassis;
    auto& lookup = PrepareLookup(desk_, kVehicleLookupSql);
    lookup.setParam("chassi", chassis);
    lookup.open();
    const bool stored = lookup.rowCount() > 0;

    db::Dataset& veiculo = desk_.QVeiculo;
    DiscardPending(veiculo);
    PendingRecordGuard guard(veiculo);
    if (stored) {
        veiculo.close();
        veiculo.setSelect(kVehicleEditSql);
        veiculo.setParam("chassi", chassis);
        veiculo.open();
        veiculo.edit();
    } else {
        veiculo.open();
        veiculo.append();
    }
    SetText(veiculo.field("VEICHASSI"), chassis);
    lookup.close();
    SetColumns(veiculo, kVehicleColumns, values_->vehicle, state_.ownerCode);
    veiculo.post();
    desk_.CommitPoint();
}

void FichaImporter::ImportOwner()
{
    auto& lookup = PrepareLookup(desk_, kOwnerLookupSql);
    lookup.setParam("codigo", values_->ownerDocument);
    lookup.open();
    const bool stored = lookup.rowCount() > 0;

    db::Dataset& proprietario = desk_.QProprietario;
    DiscardPending(proprietario);
    PendingRecordGuard guard(proprietario);
    if (stored) {
        proprietario.close();
        proprietario.setSelect(kOwnerEditSql);
        proprietario.setParam("COD", state_.ownerCode);
        proprietario.open();
        proprietario.edit(); // PROCODIGO keeps its value
    } else {
        proprietario.open();
        proprietario.append();
        SetStrictNumber(proprietario.field("PROCODIGO"), state_.ownerCode);
    }
    lookup.close();
    SetColumns(proprietario, kOwnerColumns, values_->owner, state_.ownerCode);
    proprietario.post();
    desk_.CommitPoint();
}

void FichaImporter::AppendAccessHistory()
{
    db::Dataset& acesso = desk_.QAcesso;
    const int32_t processNumber = StrictInteger("LAPROCESSO_NRO", state_.processNumber);
    DiscardPending(acesso);
    acesso.close();
    acesso.setParam("LAPROCESSO_DATA", state_.processDate);
    acesso.setParam("LAPROCESSO_NRO", int64_t{processNumber});
    acesso.open();
    PendingRecordGuard guard(acesso);
    if (acesso.isEmpty()) {
        acesso.append();
        SetText(acesso.field("LAPROCESSO_DATA"), state_.processDate);
        acesso.field("LAPROCESSO_NRO").setInteger(processNumber);
    } else {
        acesso.edit();
    }

    db::Field& history = acesso.field("LAHISTORICO");
    const std::string stamp = kHistoryTag + FormatDayMonthYearHourMinute(Now());
    if (history.isNull()) {
        std::string line = stamp + kNewProcessText + state_.fichaNumber;
        if (GroupMode()) {
            // Store codes are whole numbers: a code that is not one (an empty one included) names no
            // store, where the lookup would fail the ficha with a conversion error of the database.
            const std::string storeCode = Lookup("LRLOJA", fichaAnswer_);
            storeName_.clear();
            if (ParseInteger(storeCode)) {
                auto& store = PrepareLookup(desk_, kStoreNameSql);
                store.setParam("LJCODIGO", storeCode); // bound as the text received
                store.open();
                if (!store.isEmpty())
                    storeName_ = store.field(0).asText();
                store.close();
            }
            line += kDeskDocumentsText + state_.docSsp + " " + state_.docDesp;
            const std::string name = TrimBlanks(storeName_);
            if (!name.empty())
                line += kStoreText + name;
        }
        history.setText(line);
    } else {
        history.setText(history.asText() + kHistoryLineBreak + stamp + kUpdatedText + state_.fichaNumber);
    }
    acesso.post();
    desk_.CommitPoint();
    acesso.close();
}

} // namespace vantrel::import
