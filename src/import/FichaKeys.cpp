/*
 * Tells from a name alone whether the import reads that key, for the check PollCycle makes of a
 * ficha's answer. The first call builds two sets from the fixed list and the desk tables; each
 * query tries the whole name, then its splits into head and item number.
 */
#include "import/FichaKeys.h"

#include "import/DeskTables.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

namespace vantrel::import
{

namespace
{

// Read by name outside the tables' columns.
constexpr std::array<std::string_view, 16> kNamedKeys = {
    "CODIGO_TR",   "SSP",       "CPF_CNPJ",      "CODIGO_RETORNO",
    "LRFICHA",     "VEIPLACA",  "DOCUMENTO_SSP", "DOCUMENTO_DESP",
    "PROCPF_CNPJ", "LRCHASSI",  "VEICHASSI",     "QUANTIDADE",
    "QTDE_VALOR",  "QTDE_TAXA", "LRLOJA",        "DESCRICAO_RETORNO",
};

struct KeyNames
{
    std::unordered_set<std::string_view> plain;
    std::unordered_set<std::string_view> itemHeads;
};

void AddColumns(const DeskTable& table, std::unordered_set<std::string_view>& names)
{
    for (const DeskColumn& column : table.columns)
        if (ReadsAnswer(column.rule) || FindsRecord(column.rule))
            names.insert(column.key());
    // An empty marker must stay out: as an item head it would make a name of digits alone, such as
    // 12, count as an item key.
    if (!table.itemMarker.empty())
        names.insert(table.itemMarker);
}

const KeyNames& Names()
{
    static const KeyNames names = [] {
        KeyNames made;
        made.plain.insert(kNamedKeys.begin(), kNamedKeys.end());
        for (const DeskTable* table : {&ProcessTable(), &VehicleTable(), &OwnerTable()})
            AddColumns(*table, made.plain);
        for (const DeskTable* table : {&ValueTable(), &PendencyTable(), &GuideTable()})
            AddColumns(*table, made.itemHeads);
        return made;
    }();
    return names;
}

} // namespace

bool ReadsFichaKey(std::string_view name)
{
    const KeyNames& names = Names();
    if (names.plain.contains(name))
        return true;
    // An item key: a head followed by an item number (decimal, its first digit not 0).
    std::size_t digitsFrom = name.size();
    while (digitsFrom > 0 && name[digitsFrom - 1] >= '0' && name[digitsFrom - 1] <= '9')
        --digitsFrom;
    // A head may itself end in digits, so each split within the trailing digits is tried: X105 as
    // X + 105 and X10 + 5, but not X1 + 05.
    for (std::size_t split = digitsFrom; split < name.size(); ++split) {
        if (name[split] != '0' && names.itemHeads.contains(name.substr(0, split)))
            return true;
    }
    return false;
}

} // namespace vantrel::import
