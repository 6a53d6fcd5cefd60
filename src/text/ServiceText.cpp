#include "text/ServiceText.h"

namespace vantrel
{

std::string QuoteServiceText(std::string_view text, char quote, std::size_t limit)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    if (quote != '\0') {
        out += quote;
    }
    const std::string_view shown = text.substr(0, limit);
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\' || (quote != '\0' && c == quote)) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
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

} // namespace vantrel
