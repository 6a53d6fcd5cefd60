#pragma once

// The regional grammar of the workstations' texts (Brazilian Portuguese settings).

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::regional
{

// A whole number: an optional sign ("+" or "-") and decimal digits, nothing else; 32-bit signed.
// No blanks, no hexadecimal, no thousands separators.
std::optional<int32_t> ParseInteger(std::string_view text);

} // namespace vantrel::regional
