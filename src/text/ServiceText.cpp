/*
 * Makes texts fit for messages by writing risky bytes as \xNN; both functions share the same
 * control-byte test and escape, and differ in what else they escape or cut.
 */
#include "text/ServiceText.h"

namespace vantrel
{

namespace
{

constexpr char kHex[] = "0123456789ABCDEF";

bool IsControlByte(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

void AppendEscaped(std::string& out, unsigned char byte)
{
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

} // namespace

std::string QuoteServiceText(std::string_view text, char quote, std::size_t limit)
{
    std::string out;
    if (quote != '\0') {
        out += quote;
    }
    const std::string_view shown = text.substr(0, limit);
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, so a literal "\x0A" in the text cannot be taken for an
        // escaped line feed.
        if (IsControlByte(byte) || c == '\\' || (quote != '\0' && c == quote)) {
            AppendEscaped(out, byte);
        } else {
            out += c;
        }
    }
    // The dots stand inside the quote marks and the byte count outside them.
    if (shown.size() < text.size()) {
        out += "...";
    }
    if (quote != '\0') {
        out += quote;
    }
    if (shown.size() < text.size()) {
        out += " (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

std::string EscapeControlBytes(std::string_view text, LineBreaks lineBreaks)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Backslashes pass unchanged here, so the output cannot be turned back into the original
        // text without doubt.
        if (IsControlByte(byte) && (lineBreaks == LineBreaks::Escape || (c != '\r' && c != '\n')))
            AppendEscaped(out, byte);
        else
            out += c;
    }
    return out;
}

} // namespace vantrel
