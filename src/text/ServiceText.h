#pragma once

// Texts that came from the service, as messages show them.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel
{

// How much of a text of the service a message quotes.
inline constexpr std::size_t kQuotedServiceTextLimit = 200;

// A text of the service as error reports and standard error show it: between `quote` marks (none
// when quote is '\0'), its first `limit` bytes with control bytes, DEL, the backslash and the quote
// mark written \xNN, and, when it is longer, "..." and its full length ("... (10485760 bytes)").
std::string QuoteServiceText(std::string_view text, char quote = '"', std::size_t limit = kQuotedServiceTextLimit);

// A text on its way to a terminal or a file one may read in a terminal (standard error, the day
// file): the control bytes other than CR and LF, and DEL, written \xNN as QuoteServiceText writes
// them, so that no escape sequence in a text of the service acts on the screen of whoever reads it.
// With LineBreaks::Escape, CR and LF are written \xNN too: for a text that must stay on one line
// (a line of vantrel --check, where a CR would let a setting overwrite what the line says).
enum class LineBreaks
{
    Keep,
    Escape,
};
std::string EscapeControlBytes(std::string_view text, LineBreaks lineBreaks = LineBreaks::Keep);

} // namespace vantrel
