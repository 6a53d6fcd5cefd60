// Form bodies: EncodeForm against a plain reference encoder, and the body decoded back field by
// field must give the fields again, with nothing but letters, digits, "+", "%XX" in the values.
//
// Input: the first byte is the field separator, the rest the fields joined by it ("\n" gives the
// "NAME=value" lines of a request; "\0" lets values hold line breaks).

#include "service/TransactionProtocol.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using namespace vantrel;

namespace
{

constexpr std::size_t kMaxFields = 64;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz_form: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what)
{
    if (!condition) {
        Fail(what);
    }
}

bool IsAlphanumeric(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::optional<int> UpperHexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

std::string ReferenceEncode(const RequestFields& fields)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string body;
    for (const std::string& field : fields) {
        const std::size_t separator = field.find('=');
        body += field.substr(0, separator == std::string::npos ? field.size() : separator + 1);
        if (separator != std::string::npos) {
            for (std::size_t i = separator + 1; i < field.size(); ++i) {
                const auto c = static_cast<unsigned char>(field[i]);
                if (IsAlphanumeric(field[i])) {
                    body += field[i];
                } else if (c == ' ') {
                    body += '+';
                } else {
                    body += '%';
                    body += kHex[c / 16];
                    body += kHex[c % 16];
                }
            }
        }
        body += '&';
    }
    return body;
}

// Reads one encoded value at pos up to its "&"; every byte must be a letter, a digit, "+" or
// "%" with two upper-case hex digits. Returns the decoded bytes; pos is left on the "&".
std::string DecodeValue(std::string_view body, std::size_t& pos)
{
    std::string value;
    while (pos < body.size() && body[pos] != '&') {
        const char c = body[pos];
        if (IsAlphanumeric(c)) {
            value += c;
            ++pos;
        } else if (c == '+') {
            value += ' ';
            ++pos;
        } else {
            Check(c == '%' && pos + 2 < body.size(), "unexpected byte in an encoded value");
            const auto high = UpperHexDigit(body[pos + 1]);
            const auto low = UpperHexDigit(body[pos + 2]);
            Check(high && low, "a %-escape without two upper-case hex digits");
            const auto decoded = static_cast<char>(*high * 16 + *low);
            Check(!IsAlphanumeric(decoded) && decoded != ' ', "a letter, digit or blank was escaped");
            value += decoded;
            pos += 3;
        }
    }
    return value;
}

// Walks the body with the fields known: each name (up to and with its first "=") verbatim, then
// its value encoded, then "&". A field without "=" is sent as it is.
void CheckDecodesBack(const RequestFields& fields, std::string_view body)
{
    std::size_t pos = 0;
    for (const std::string& field : fields) {
        const std::size_t separator = field.find('=');
        const std::string_view name =
            std::string_view(field).substr(0, separator == std::string::npos ? field.size() : separator + 1);
        Check(body.substr(pos, name.size()) == name, "a field's name is not sent as it is");
        pos += name.size();
        if (separator != std::string::npos) {
            const std::string value = DecodeValue(body, pos);
            Check(value == std::string_view(field).substr(separator + 1), "a value does not decode back");
        }
        Check(pos < body.size() && body[pos] == '&', "a field is not followed by &");
        ++pos;
    }
    Check(pos == body.size(), "bytes after the last field");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const char separator = static_cast<char>(data[0]);
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    RequestFields fields;
    std::size_t from = 0;
    while (from <= input.size() && fields.size() < kMaxFields) {
        const std::size_t end = input.find(separator, from);
        if (end == std::string_view::npos) {
            fields.emplace_back(input.substr(from));
            break;
        }
        fields.emplace_back(input.substr(from, end - from));
        from = end + 1;
    }

    const std::string body = EncodeForm(fields);
    Check(body == ReferenceEncode(fields), "EncodeForm differs from the reference encoder");
    Check(fields.empty() ? body.empty() : body.back() == '&', "a non-empty body must end with &");
    CheckDecodesBack(fields, body);

    // The transport's requests: fixed names with the fuzzed fields as values.
    static const char* const kNames[] = {"CODIGO_TR=", "SSP=", "CPF_CNPJ=", "LRFICHA="};
    RequestFields request;
    for (std::size_t i = 0; i < fields.size() && i < std::size(kNames); ++i) {
        request.push_back(kNames[i] + fields[i]);
    }
    const std::string requestBody = EncodeForm(request);
    CheckDecodesBack(request, requestBody);
    for (const char c : requestBody) {
        Check(IsAlphanumeric(c) || c == '+' || c == '%' || c == '&' || c == '=' || c == '_',
              "a request body holds a byte outside [A-Za-z0-9+%&=_]");
    }
    return 0;
}
