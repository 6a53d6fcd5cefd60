/*
 * Runs ReadsFichaKey over a table of key names and expects a fixed yes or no for each; a mismatch
 * prints the name.
 */
#include "import/FichaKeys.h"

#include <gtest/gtest.h>
#include <string_view>

namespace vantrel::import
{
namespace
{

TEST(FichaKeys, TheKeysTheImportReads)
{
    // Item keys need their number, written without a leading zero, and VEIPLACA accepts none.
    const struct
    {
        std::string_view name;
        bool read;
    } cases[] = {
        {"VEIPLACA", true},        {"PRONOME", true},
        {"PROENDERECO", true},     {"LRFICHA", true},
        {"QTDE_VALOR", true},      {"LRLOJA", true},
        {"LVDESCRICAO12", true},   {"LPMOTIVO1", true},
        {"LBINDICE150000", true},  {"LVDESCRICAO", false},
        {"LVDESCRICAO012", false}, {"VEIPLACA1", false},
        {"NAOLIDA", false},        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadsFichaKey(c.name), c.read) << c.name;
}

} // namespace
} // namespace vantrel::import
