#pragma once

// Helpers of the fault tests: the simulated service's /_state read as lists, and an audit of the
// desk database that states what must hold after any crash (read while no agent holds the file).

#include "support/TestSupport.h"

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::test
{

// "confirmed: 1001 1002" -> {"1001", "1002"}; a missing line gives an empty list.
inline std::vector<std::string> StateList(const std::string& state, const std::string& name)
{
    std::vector<std::string> items;
    std::istringstream lines(state);
    std::string line;
    const std::string prefix = name + ":";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::istringstream words(line.substr(prefix.size()));
        std::string word;
        while (words >> word)
            items.push_back(word);
    }
    return items;
}

// "code-250: 7" -> 7; a missing line gives 0.
inline int StateCount(const std::string& state, const std::string& name)
{
    const auto items = StateList(state, name);
    return items.empty() ? 0 : std::atoi(items.front().c_str());
}

// A whole number from the environment, else the fallback.
inline int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// What the desk tables must satisfy whatever point an import was cut at. Each check returns the
// offending rows as text (empty when sound), so a failure shows them.
struct DeskAudit
{
    const TestDatabase& db;

    // More than one process record for the same ficha, owner and chassis.
    std::vector<std::string> duplicateProcesses() const
    {
        return db.column("SELECT LRFICHA || '/' || COALESCE(CAST(LRCODPROPRIETARIO AS BIGINT), -1) || '/' || "
                         "COALESCE(LRCHASSI, '') || ' x' || COUNT(*) FROM LCRENAVAM "
                         "GROUP BY LRFICHA, LRCODPROPRIETARIO, LRCHASSI HAVING COUNT(*) > 1");
    }
    // More than one process record for one ficha number at all (another owner or chassis gives a
    // second record under a local number; the ficha number repeats only when the row was copied).
    std::vector<std::string> repeatedFichaNumbers() const
    {
        return db.column("SELECT LRFICHA || ' x' || COUNT(*) FROM LCRENAVAM GROUP BY LRFICHA HAVING COUNT(*) > 1");
    }
    std::vector<std::string> fichaNumbers() const
    {
        return db.column("SELECT LRFICHA FROM LCRENAVAM ORDER BY LRFICHA");
    }
    // Child rows whose process is not stored: they commit together with it, so none may exist.
    std::vector<std::string> orphans() const
    {
        std::vector<std::string> out;
        const struct
        {
            const char* table;
            const char* date;
            const char* number;
        } children[] = {{"LCRENAVAM_VALOR", "LVPROCESSO_DATA", "LVPROCESSO_NRO"},
                        {"LCRENAVAM_PENDENCIA", "LPPROCESSO_DATA", "LPPROCESSO_NRO"},
                        {"LCRENAVAM_BANCO", "LBPROCESSO_DATA", "LBPROCESSO_NRO"},
                        {"LCRENAVAM_ACESSO", "LAPROCESSO_DATA", "LAPROCESSO_NRO"}};
        for (const auto& c : children) {
            for (const auto& row :
                 db.column(std::string("SELECT c.") + c.date + " || '/' || c." + c.number + " FROM " + c.table +
                           " c WHERE NOT EXISTS (SELECT 1 FROM LCRENAVAM r WHERE "
                           "r.LRPROCESSO_DATA = c." +
                           c.date + " AND r.LRPROCESSO_NRO = c." + c.number + ")"))
                out.push_back(std::string(c.table) + " " + row);
        }
        return out;
    }
    // Bank guides stored twice under one process with the same guide number and revenue code.
    std::vector<std::string> duplicateGuides() const
    {
        return db.column("SELECT LBPROCESSO_DATA || '/' || LBPROCESSO_NRO || '/' || LBGUIA || '/' || LBCOD_RECEITA "
                         "FROM LCRENAVAM_BANCO GROUP BY LBPROCESSO_DATA, LBPROCESSO_NRO, LBGUIA, LBCOD_RECEITA "
                         "HAVING COUNT(*) > 1");
    }
    // Two owners with one CPF/CNPJ: the owner step looks the document up before inserting.
    std::vector<std::string> duplicateOwners() const
    {
        return db.column("SELECT PROCPF_CNPJ FROM CDPROPRIETARIO GROUP BY PROCPF_CNPJ HAVING COUNT(*) > 1");
    }
    std::vector<std::string> allProblems() const
    {
        std::vector<std::string> out;
        for (const auto& list :
             {duplicateProcesses(), repeatedFichaNumbers(), orphans(), duplicateGuides(), duplicateOwners()})
            out.insert(out.end(), list.begin(), list.end());
        return out;
    }

    // "data/nro" -> the access history's bytes, in one order.
    std::vector<std::pair<std::string, std::string>> histories() const
    {
        const auto keys = db.column("SELECT LAPROCESSO_DATA || '/' || LAPROCESSO_NRO FROM LCRENAVAM_ACESSO ORDER BY 1");
        const auto texts = db.column("SELECT LAHISTORICO FROM LCRENAVAM_ACESSO "
                                     "ORDER BY LAPROCESSO_DATA || '/' || LAPROCESSO_NRO");
        std::vector<std::pair<std::string, std::string>> out;
        for (size_t i = 0; i < keys.size() && i < texts.size(); ++i)
            out.emplace_back(keys[i], texts[i]);
        return out;
    }
    long count(const std::string& select) const { return std::atol(db.scalar(select).c_str()); }
};

// Histories that shrank or changed instead of growing at their end between two snapshots.
inline std::vector<std::string> HistoriesNotGrown(const std::vector<std::pair<std::string, std::string>>& before,
                                                  const std::vector<std::pair<std::string, std::string>>& after)
{
    std::vector<std::string> out;
    for (const auto& [key, text] : before) {
        bool found = false;
        for (const auto& [key2, text2] : after) {
            if (key2 != key)
                continue;
            found = true;
            if (text2.compare(0, text.size(), text) != 0)
                out.push_back(key + " changed");
        }
        if (!found)
            out.push_back(key + " vanished");
    }
    return out;
}

} // namespace vantrel::test
