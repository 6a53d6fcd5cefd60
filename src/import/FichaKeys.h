#pragma once

// The keys of a ficha's answer that the cycle and the table steps read.

#include <string_view>

namespace vantrel::import
{

// Whether the import reads the key of this name (without its delimiters) from a ficha's answer:
// the cycle's echoes and the ficha number, the process, vehicle and owner columns, the item
// counts, and the item keys (a column's key followed by the item number) of values, pendencies
// and bank guides.
bool ReadsFichaKey(std::string_view name);

} // namespace vantrel::import
