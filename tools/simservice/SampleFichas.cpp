/*
 * Builds the record text of a made-up ficha from its number alone. The number seeds a small
 * generator, helpers turn its draws into dates, amounts, plates and digit strings, and a writer
 * collects them as key lines that are handed over as one string at the end. The parts share one
 * generator, so the order of the draws is part of the result: adding, removing or moving a draw
 * changes the values that come after it in the same sample. Values that must agree across
 * sections, such as chassis, plate and owner, are drawn once at the start and reused.
 */
#include "SampleFichas.h"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace vantrel::sim
{

namespace
{

constexpr int kMinValues = 2;
constexpr int kMaxValues = 6;
constexpr int kMaxPendencies = 3;
constexpr int kMaxGuides = 3;
// Numbers divisible by this get no guides, so from 1001 on the first is 1004.
constexpr int kNoGuidesEvery = 4;
// Numbers divisible by this get no pendencies: 1005 is the first, and 1020, divisible by both, has
// neither pendencies nor guides.
constexpr int kNoPendenciesEvery = 5;
constexpr int kFirstYear = 2019;
// Random years run from kFirstYear to kFirstYear + kYears - 1, here 2019 to 2024.
constexpr int kYears = 6;

// Names in Windows-1252: some plain, some with the accented letters the desk system stores.
const std::vector<std::string_view> kOwnerNames = {
    "PEDRO HENRIQUE SANTOS",
    "JO\xC3O CARLOS DA CONCEI\xC7\xC3O",
    "MARIA JOS\xC9 DE ARA\xDAJO",
    "ANTONIO FERREIRA LIMA",
    "TRANSPORTADORA S\xC3O CRIST\xD3V\xC3O LTDA",
    "FERNANDA GON\xC7"
    "ALVES",
    "LUIZ ROBERTO MARTINS",
    "JOS\xC9 ANT\xD4NIO BRAND\xC3O",
};
// A hex escape takes in all hex digits that follow it, so \xC1 directly before the C of CIAS would
// be read as one longer number. Ending the literal after the escape prevents that; the compiler
// joins the two pieces again.
const std::vector<std::string_view> kStreets = {
    "RUA DAS AC\xC1"
    "CIAS",
    "AV PAULISTA",
    "RUA XV DE NOVEMBRO",
    "AV GET\xDALIO VARGAS",
    "RUA DOM PEDRO II",
};
const std::vector<std::string_view> kDistricts = {"CENTRO", "VILA MARIANA", "JARDIM AM\xC9RICA", "S\xC3O JOS\xC9"};
const std::vector<std::string_view> kCities = {"S\xC3O PAULO", "CAMPINAS", "SANTOS", "RIBEIR\xC3O PRETO"};
const std::vector<std::string_view> kModels = {"VW/GOL 1.0", "FIAT/UNO MILLE", "GM/ONIX 1.4", "HONDA/CG 160 FAN",
                                               "FORD/KA SE 1.5"};
const std::vector<std::string_view> kValueDescriptions = {
    "Taxa de transfer\xEAncia", "Honor\xE1rios", "Vistoria", "Licenciamento", "Emplacamento", "Correio",
};
const std::vector<std::string_view> kPendencyReasons = {
    "Falta reconhecimento de firma",
    "Documento ileg\xEDvel",
    "Comprovante de endere\xE7o vencido",
};
const std::vector<std::string_view> kGuideDescriptions = {"IPVA", "DPVAT", "TAXA DE LICENCIAMENTO", "MULTA"};

constexpr std::string_view kLetters = "ABCDEFGHJKLMNPRSTUVWXYZ"; // no I, O, Q, as in chassis numbers
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHex = "0123456789ABCDEF";

// A small fixed generator, so a sample's bytes do not depend on the standard library's distributions.
class Rng
{
public:
    // The added 1 gives number 0 a state of 1. A state of zero must not occur, because shifts and
    // exclusive-ors turn zero into zero again and the generator would give nothing else.
    explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    std::uint32_t next()
    {
        // Three shift and exclusive-or steps advance the 64-bit state. The order and the shift
        // widths decide the sequence, so changing them changes the samples.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // Bits 16 to 47 of the state are returned; the cast drops what lies above them.
        return static_cast<std::uint32_t>(state_ >> 16);
    }
    // Gives 0 to n - 1. n must be positive, since the remainder by zero is undefined.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
    // Both ends are included: between(2, 6) is 2 + below(5), so 2 to 6.
    int between(int low, int high) { return low + below(high - low + 1); }
    // The list must not be empty, because its size becomes the divisor in below. The view points
    // at a string literal and stays valid for the whole run.
    std::string_view pick(const std::vector<std::string_view>& list)
    {
        return list[below(static_cast<int>(list.size()))];
    }
    // Takes one draw for each character, so the count also decides how far the generator moves on.
    std::string chars(std::string_view alphabet, int count)
    {
        std::string out;
        for (int i = 0; i < count; ++i) {
            out += alphabet[below(static_cast<int>(alphabet.size()))];
        }
        return out;
    }
    std::string digits(int count) { return chars(kDigits, count); }

private:
    std::uint64_t state_;
};

// Takes three integers whatever the pattern uses; printf ignores surplus arguments, so callers
// with fewer values pass 0 for the rest. Text beyond 63 characters would be cut off, and the
// patterns used here stay far below that.
std::string Format(const char* pattern, int a, int b, int c)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c);
    return buffer;
}

struct Date
{
    int day;
    int month;
    int year;
};

// The braces fix the order of the draws as day, month, year. Days stop at 28, so the day exists in
// any month, also when the due date of a pendency puts another month beside it.
Date RandomDate(Rng& rng)
{
    return {rng.between(1, 28), rng.between(1, 12), kFirstYear + rng.below(kYears)};
}

std::string DayMonthYear(const Date& d)
{
    return Format("%02d/%02d/%04d", d.day, d.month, d.year);
}

std::string YearMonthDay(const Date& d)
{
    return Format("%04d-%02d-%02d", d.year, d.month, d.day);
}

// Hours stay between 08 and 18, so the latest time possible is 18:59:59.
std::string TimeOfDay(Rng& rng)
{
    return Format("%02d:%02d:%02d", rng.between(8, 18), rng.below(60), rng.below(60));
}

// The bounds apply to the whole part only, so a high of 900 can still give 900,99. The cents have
// two digits, as in 700,05, which puts the separator third from the end; the guide amount in
// SampleFicha relies on that position.
std::string Amount(Rng& rng, int low, int high, char separator)
{
    return std::to_string(rng.between(low, high)) + separator + Format("%02d", rng.below(100), 0, 0);
}

// Three letters, a digit, a letter and two digits, as in ABC1D23. The last character is a digit,
// which VEIFINALPLACA depends on.
std::string Plate(Rng& rng)
{
    return rng.chars(kLetters, 3) + rng.digits(1) + rng.chars(kLetters, 1) + rng.digits(2);
}

// Collects the key lines in the order they are written. Names and values are copied in as they
// stand, without escaping, so a value must not contain a line break or it would split the line.
class Writer
{
public:
    void key(std::string_view name, std::string_view value)
    {
        out_ += '\xBF';
        out_ += name;
        out_ += '\xBF';
        out_ += '=';
        out_ += value;
        out_ += "\r\n";
    }
    // The index is joined straight to the name, so LVDATA with 2 becomes LVDATA2. A name ending in
    // a digit runs into it: LBREF1 of guide 2 is LBREF12.
    void indexed(std::string_view name, int n, std::string_view value)
    {
        key(std::string(name) + std::to_string(n), value);
    }
    // Moves the text out, so it is called once, when the last key has been written.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

} // namespace

std::string SampleFicha(int number)
{
    Rng rng(static_cast<std::uint64_t>(number));
    Writer w;

    // Chassis numbers have 17 characters: the fixed 3, then 6 letters and 8 digits.
    const std::string chassis = "9BW" + rng.chars(kLetters, 6) + rng.digits(8);
    const std::string plate = Plate(rng);
    const std::string owner(rng.pick(kOwnerNames));
    // An owner counts as a company when the name contains LTDA. That choice decides the length of
    // the document number, 14 digits against 11, and leaves the personal fields of the owner
    // section empty.
    const bool company = owner.find("LTDA") != std::string::npos;
    const std::string ownerDocument = company ? rng.digits(14) : rng.digits(11);
    const std::string model(rng.pick(kModels));
    const Date registered = RandomDate(rng);
    // Gives 2010 to 2019, so the vehicle is never built after the year it was registered, which is
    // 2019 at the earliest.
    const int modelYear = kFirstYear - rng.below(10);

    w.key("DOCUMENTO_SSP", rng.digits(8));
    w.key("DOCUMENTO_DESP", rng.digits(6));

    // Process record.
    w.key("LRSTATUS", "1");
    w.key("LRUSOFORMULARIO", std::to_string(rng.between(1, 2)));
    w.key("LRESPELHO_ANT", rng.digits(9));
    w.key("LRUF_ESPELHO_ANT", "SP");
    w.key("LRCHASSI", chassis);
    // One in three on average has a value here. LRRESERVA_DOMINIO below makes its own draw, so
    // either of the two can be filled without the other.
    w.key("LRFINANCEIRA", rng.below(3) == 0 ? "341" : "0");
    w.key("LRARRENDATARIO", "");
    w.key("LRRESERVA_DOMINIO", rng.below(3) == 0 ? "BANCO ITA\xDA S/A" : "");
    w.key("LRCONTRATO_NRO", rng.digits(10));
    w.key("LRCONTRATO_DATA", DayMonthYear(RandomDate(rng)));
    w.key("LRPLACA_ANTERIOR", Plate(rng));
    w.key("LRPROPRIETARIO_ANT", rng.pick(kOwnerNames));
    w.key("LRDATATRANSFERENCIA", DayMonthYear(RandomDate(rng)));
    w.key("LRCONTATO", "Balc\xE3o (11) 5555-" + rng.digits(4));
    w.key("LRLOJA", std::to_string(rng.between(1, 3)));
    // The value holds an equals sign and a semicolon on purpose or not, so a reader has to split
    // the line after the closing delimiter of the name and not at the last equals sign.
    w.key("LROBSERVACAO", "Transfer\xEAncia de propriedade; cliente aguarda = retirar na loja");
    w.key("LRANO_IPVA", std::to_string(registered.year));
    w.key("LRCNPJ_PROPRIETARIO_ANT", rng.digits(14));
    w.key("LRNOTAFISCAL_DATA", DayMonthYear(RandomDate(rng)) + " " + TimeOfDay(rng));
    w.key("LRNOTAFISCAL_VALOR", Amount(rng, 15000, 90000, ','));
    w.key("LRANOLICENCIAMENTO", std::to_string(registered.year));
    w.key("LRPROTBXCHASSI", "");
    w.key("LRCOR_RENAVAM", std::to_string(rng.between(1, 16)));
    w.key("LRCOTAIPVA", std::to_string(rng.between(1, 3)));
    w.key("LRCODPROPRIETARIO_CORR", "0");
    w.key("LRCODMUNICIPIO_ANT", "7107");
    w.key("LRDATACADASTRO", DayMonthYear(registered));
    w.key("LRUSUARIO", "ATENDIMENTO");
    // The date is drawn only when it is used, so the two outcomes leave the generator at different
    // points and the values after it differ as well.
    w.key("LR_DATA_PRONTO", rng.below(2) == 0 ? DayMonthYear(RandomDate(rng)) : "");
    w.key("LROBS_CAIXA1", "Pago em dinheiro");
    w.key("LROBS_CAIXA2", "");
    w.key("LROBS_CAIXA3", "");
    w.key("LRAVISAR", "N");
    w.key("LR_CNH", rng.digits(11));
    w.key("LR_CNH_CATEGORIA", "AB");
    w.key("LR_CNH_SERVICO", "01");
    w.key("LR_CNH_REGISTRO", rng.digits(11));
    w.key("LR_CNH_EMISSAO", DayMonthYear(RandomDate(rng)));
    w.key("LR_CNH_CATEGORIA_PRET", "B");
    w.key("LR_CNH_DT1HABILITACAO", DayMonthYear(RandomDate(rng)));
    w.key("LR_CNH_RENACH", "SP" + rng.digits(9));
    w.key("LR_SOLVA_FICHA", rng.digits(12));
    w.key("LR_SOLVA_DATA_INC", DayMonthYear(RandomDate(rng)));
    w.key("LR_SOLVA_HORA_INC", TimeOfDay(rng));
    w.key("LR_SOLVA_RETORNO", "0");
    w.key("LR_SOLVA_SEGUENCIAL", rng.digits(8));
    w.key("LR_SOLVA_FICHA_ANO", std::to_string(registered.year));
    w.key("LR_SOLVA_ENVIAR", "N");
    w.key("LR_NOTAFISCAL_NRO", rng.digits(6));
    w.key("LR_SOLVA_DT_CONSULTA", DayMonthYear(RandomDate(rng)));
    // The literal is split after \xF5 because the e that follows is a hex digit and would be taken
    // into the escape.
    w.key("LR_SOLVA_RETORNO_CONSULTA", "Consulta efetuada sem restri\xE7\xF5"
                                       "es");
    w.key("LRVENDEDOR", std::to_string(rng.between(1, 40)));
    w.key("LR_LACRA_NOME", rng.pick(kOwnerNames));
    w.key("LR_LACRA_DATA", DayMonthYear(RandomDate(rng)));
    w.key("LR_TX_BANCO", "BANCO DO BRASIL");
    w.key("LR_TX_AGENCIA", rng.digits(4));
    w.key("LR_TX_CONTACORRENTE", rng.digits(5) + "-" + rng.digits(1));
    w.key("LR_TX_DATAPG", DayMonthYear(RandomDate(rng)));
    w.key("LR_CHAVE_DUT", rng.chars(kHex, 32));
    w.key("LR_CHAVE_LACRACAO", rng.chars(kHex, 32));
    w.key("LR_FILA_ENV_SOLVA", "N");
    w.key("LRDATA_ALTERACAO", DayMonthYear(RandomDate(rng)));
    w.key("LRATIVO", "S");
    w.key("LRVALOR_CRV", Amount(rng, 50, 300, ','));
    w.key("LRFECHAMENTO", "N");
    w.key("LRFROTA", "");
    w.key("LRSTATUS_FINANCEIRO", "0,00");

    // Vehicle.
    w.key("VEICHASSI", chassis);
    w.key("VEIPLACA", plate);
    w.key("VEICODVEICULO", std::to_string(rng.between(100000, 999998)));
    w.key("VEICODCOMBUS", std::to_string(rng.between(1, 16)));
    w.key("VEICODCOR", std::to_string(rng.between(1, 16)));
    w.key("VEICODMUNICIPIO", "7107");
    w.key("VEIANOFAB", std::to_string(modelYear));
    // The model year is one after the year of manufacture, so a vehicle built in 2019 is a 2020
    // model.
    w.key("VEIANOMOD", std::to_string(modelYear + 1));
    w.key("VEICODESPECIE", "1");
    w.key("VEICODTIPO", std::to_string(rng.between(1, 25)));
    w.key("VEICODCARROCERIA", "999");
    w.key("VEICODCATEGORIA", "1");
    w.key("VEICODRESTRICAO", "0");
    w.key("VEIPBT", "1,50");
    w.key("VEIRTB", "");
    w.key("VEIRENAVAN", rng.digits(9));
    w.key("VEIDTCADASTRO", DayMonthYear(registered));
    w.key("VEICAPACIDADE", "0");
    w.key("VEICARGATON", "0,00");
    w.key("VEIEIXO", "2");
    w.key("VEIRESTRICAO_IPVA", "0");
    w.key("VEIPOTENCIA", std::to_string(rng.between(60, 180)));
    w.key("VEIMOTOCIL", std::to_string(rng.between(999, 1999)));
    w.key("VEICAPACIDADE_PASS", "5");
    w.key("VEIFINALPLACA", std::string(1, plate.back()));
    w.key("VEI_MALA_PROP", "0");
    w.key("VEI_MALA_ANOLIC", std::to_string(registered.year));
    w.key("VEI_TANQUE_QTD", "1");
    w.key("VEI_TANQUE_VOLUME", "50");
    w.key("VEINUMERO_MOTOR", rng.chars(kLetters, 3) + rng.digits(7));
    w.key("VEILOCADORA", "N");

    // Owner.
    w.key("PRONOME", owner);
    w.key("PROENDERECO", rng.pick(kStreets));
    w.key("PRONUMERO", std::to_string(rng.between(1, 3000)));
    // The apartment number is a second draw, made only when the first one gives 0.
    w.key("PROCOMPLEMENTO", rng.below(2) == 0 ? "APTO " + std::to_string(rng.between(11, 184)) : "");
    w.key("PROBAIRRO", rng.pick(kDistricts));
    w.key("PROCEP", rng.digits(8));
    w.key("PROCODMUNICIPIO", "7107");
    w.key("PROTELEFONE", "(11)" + rng.digits(8));
    w.key("PROTELEFONE2", "");
    w.key("PRODATANASCIMENTO",
          company ? "" : DayMonthYear({rng.between(1, 28), rng.between(1, 12), 1950 + rng.below(50)}));
    w.key("PROESTADOCIVIL", company ? "" : "CASADO");
    w.key("PRONACIONALIDADE", "BRASILEIRA");
    w.key("CPRONATURALIDADE", "7107");
    w.key("PROSEXO", company ? "" : "MASCULINO");
    w.key("PRORG", company ? "" : rng.digits(9));
    w.key("PRORGEXP", company ? "" : "SSP");
    w.key("PRORGUF", company ? "" : "SP");
    // The same number returns in PRONRODOCUMENTO and in LBCPF of the guides, so the sections of
    // one ficha agree about the owner.
    w.key("PROCPF_CNPJ", ownerDocument);
    w.key("PRONOMEPAI", company ? "" : "JOS\xC9 DOS SANTOS");
    w.key("PRONOMEMAE", company ? "" : "ANA MARIA DA CONCEI\xC7\xC3O");
    // The ficha number makes the address differ from sample to sample without using a draw.
    w.key("PROEMAIL", "cliente" + std::to_string(number) + "@exemplo.com.br");
    w.key("PRODTCADASTRO", DayMonthYear(registered));
    w.key("PROCONTATO", "");
    w.key("PRODEPARTAMENTO", "");
    w.key("PROCODTIPOCLIENTE", company ? "2" : "1");
    w.key("PROMES_ANIVERSARI", std::to_string(rng.between(1, 12)));
    w.key("PROTIPODOCUMENTO", company ? "J" : "F");
    w.key("PRONRODOCUMENTO", ownerDocument);
    w.key("PRO_DOADOR_ORGAO", "N");
    w.key("PROTELEFONE_CELULAR", "(11)9" + rng.digits(8));
    w.key("PROTELEFONE_COMERCIAL", "");

    // Counts, then the items under their indexed keys.
    const int values = rng.between(kMinValues, kMaxValues);
    // When the number is divisible the count is 0 and no draw is made. The loops below use these
    // same variables, so the counts sent always match the indexed items that follow.
    const int pendencies = number % kNoPendenciesEvery == 0 ? 0 : rng.between(1, kMaxPendencies);
    const int guides = number % kNoGuidesEvery == 0 ? 0 : rng.between(1, kMaxGuides);
    w.key("QUANTIDADE", std::to_string(pendencies));
    w.key("QTDE_VALOR", std::to_string(values));
    w.key("QTDE_TAXA", std::to_string(guides));

    for (int n = 1; n <= values; ++n) {
        // The middle group is the item number and the last one is drawn: item 2 with a draw of 7
        // gives 1.02.07. The final 0 is unused.
        w.indexed("LVCOD_PLANO_CONTAS", n, Format("1.%02d.%02d", n, rng.between(1, 20), 0));
        w.indexed("LVVALOR_RECEITA", n, Amount(rng, 10, 900, '.'));
        w.indexed("LVVALOR_DESPESA", n, rng.below(2) == 0 ? Amount(rng, 5, 300, '.') : "");
        w.indexed("LVDATA", n, YearMonthDay(RandomDate(rng)));
        // Items count from 1 and the list from 0, hence n - 1. With at most 6 values and 6
        // descriptions none repeats; the remainder keeps the position in range if kMaxValues is
        // raised.
        w.indexed("LVDESCRICAO", n, kValueDescriptions[(n - 1) % kValueDescriptions.size()]);
    }
    for (int n = 1; n <= pendencies; ++n) {
        const Date entry = RandomDate(rng);
        // Pendency 1 gets 10 to 19, pendency 2 gets 20 to 29 and so on, so no two in a ficha share
        // an index and it differs from the item number.
        w.indexed("LPINDICE", n, std::to_string(n * 10 + rng.below(10)));
        w.indexed("LPMOTIVO", n, kPendencyReasons[(n - 1) % kPendencyReasons.size()]);
        w.indexed("LPPROVIDENCIA", n, "Solicitar ao cliente");
        w.indexed("LPDTENTRADA", n, YearMonthDay(entry));
        w.indexed("LPDTVENCIMENTO", n, YearMonthDay({entry.day, entry.month % 12 + 1, entry.year}));
        w.indexed("LPDTSAIDA", n, rng.below(2) == 0 ? YearMonthDay(RandomDate(rng)) : "");
    }
    for (int n = 1; n <= guides; ++n) {
        const Date due = RandomDate(rng);
        // One amount serves as base, first value, IPVA value and total, while fine and interest
        // are 0,00, so the total adds up.
        const std::string base = Amount(rng, 50, 2500, ',');
        w.indexed("LBINDICE", n, std::to_string(n));
        w.indexed("LBGUIA", n, rng.digits(10));
        w.indexed("LBCOD_RECEITA", n, std::to_string(rng.between(1000, 9999)));
        // Day, month and year without separators: 5 March 2021 is 05032021, unlike the other dates
        // of a ficha.
        w.indexed("LBVENCIMENTO", n, Format("%02d%02d%04d", due.day, due.month, due.year));
        w.indexed("LBNOME", n, owner);
        w.indexed("LBCPF", n, ownerDocument);
        w.indexed("LBFONE", n, "(11)" + rng.digits(8));
        w.indexed("LBENDERECO", n, rng.pick(kStreets));
        w.indexed("LBMUNICIPIO", n, rng.pick(kCities));
        w.indexed("LBCEP", n, rng.digits(8));
        w.indexed("LBREF1", n, rng.digits(6));
        w.indexed("LBREF2", n, "");
        w.indexed("LBREF3", n, "");
        w.indexed("LBVALOR_BASE", n, base);
        w.indexed("LBMULTA", n, "0,00");
        w.indexed("LBJUROS", n, "0,00");
        w.indexed("LBEXERCICIO", n, std::to_string(due.year));
        w.indexed("LBVALOR1", n, base);
        w.indexed("LBVALOR2", n, "0,00");
        w.indexed("LBVALOR3", n, "0,00");
        w.indexed("LBCONTROLE", n, rng.digits(12));
        w.indexed("LBMARCAMODELO", n, model);
        w.indexed("LBPLACA", n, plate);
        w.indexed("LBPLACA_ANT", n, "");
        w.indexed("LBCHASSI", n, chassis);
        w.indexed("LBCOMBUSTIVEL", n, "FLEX");
        w.indexed("LBESPECIE_TIPO", n, "PASSAGEIRO/AUTOM\xD3VEL");
        w.indexed("LBPROCEDENCIA", n, "NACIONAL");
        w.indexed("LBANO_FABR", n, std::to_string(modelYear));
        w.indexed("LBCOTA_IPVA", n, "UNICA");
        w.indexed("LBCOD_PLACA", n, "");
        w.indexed("LBRENAVAM", n, rng.digits(9));
        w.indexed("LBVIGENCIA", n, std::to_string(due.year));
        w.indexed("LBCAT_SEGURO", n, "01");
        w.indexed("LBCORRETOR_SEG", n, "");
        // Guides take the descriptions in order, starting with IPVA. With kMaxGuides at 3 the
        // fourth description is not reached.
        w.indexed("LBTRIBUTO", n, std::string(kGuideDescriptions[(n - 1) % kGuideDescriptions.size()]));
        w.indexed("LBCAE", n, "");
        w.indexed("LBOBS_1", n, "N\xC3O RECEBER AP\xD3S O VENCIMENTO");
        w.indexed("LBOBS_2", n, "");
        w.indexed("LBOBS_3", n, "");
        w.indexed("LBOBS_4", n, "");
        w.indexed("LBOBS_5", n, "");
        w.indexed("LBOBS_6", n, "");
        w.indexed("LBFLAG", n, "N");
        w.indexed("LBDATA_GERACAO", n, DayMonthYear(RandomDate(rng)) + " " + TimeOfDay(rng));
        w.indexed("LBVALOR_TOTAL", n, base);
        w.indexed("LBMATRIC_INSCR", n, rng.digits(12));
        std::string guideAmount = base;
        // With 700,05 the length is 6 and position 3 is the comma. This works because Amount ends
        // in a separator and two digits.
        guideAmount[guideAmount.size() - 3] = '.'; // the service sends this one with a point
        w.indexed("LBVALOR_GUIA", n, guideAmount);
        w.indexed("LBDESCRICAO_GUA", n,
                  std::string(kGuideDescriptions[(n - 1) % kGuideDescriptions.size()]) + " " +
                      std::to_string(due.year));
        w.indexed("LBTIPO_GUIA", n, "1");
        w.indexed("LBSERVICO_DETRAN", n, std::to_string(rng.between(1, 99)));
        w.indexed("LBVALORIPVA_U", n, base);
        w.indexed("LBVALORDPVAT_U", n, "0,00");
        w.indexed("LBCOD_SERV_U", n, std::to_string(rng.between(100, 999)));
        w.indexed("LBPARCELA_DPVAT", n, "0");
        w.indexed("LBLOCAL_ENTREGA", n, "L");
        w.indexed("LBPARC_IPVADPVAT_AVULSO", n, "00");
        w.indexed("LBLOTE_BANCO", n, rng.digits(8));
        w.indexed("LBLOTE_ARQUIVO", n, "LOTE" + rng.digits(8) + ".TXT");
        w.indexed("LBLOTE_DATA", n, YearMonthDay(RandomDate(rng)) + " " + TimeOfDay(rng));
    }
    return w.take();
}

} // namespace vantrel::sim
