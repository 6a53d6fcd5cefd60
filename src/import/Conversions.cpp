/*
 * Turns the service's texts into database column values, and database numbers back into text. Each
 * setter hands its text to a parser and then writes the field: the lenient ones store null or a
 * fallback when the parse fails, the strict ones let a ConversionError out before the field is
 * touched. NumberText goes the other way and writes the decimal comma that the regional texts use.
 */
#include "import/Conversions.h"

#include "text/ServiceText.h"

#include <charconv>
#include <cmath>
#include <type_traits>

namespace vantrel::import
{

namespace
{

constexpr char kDecimalSeparator = ',';

} // namespace

void SetText(db::Field& field, const std::string& value)
{
    field.setText(value);
}

void SetTextElse(db::Field& field, const std::string& value, const std::string& fallback)
{
    field.setText(value.empty() ? fallback : value);
}

void SetInteger(db::Field& field, std::string_view value)
{
    if (const auto n = ParseInteger(value))
        field.setInteger(*n);
    else
        field.setNull();
}

void SetIntegerElse(db::Field& field, std::string_view value, int32_t fallback)
{
    field.setInteger(ParseInteger(value).value_or(fallback));
}

void SetStrictInteger(db::Field& field, std::string_view value)
{
    // The empty text is caught first because StrictInteger refuses it, while for a column it means
    // null.
    if (value.empty())
        field.setNull();
    else
        field.setInteger(StrictInteger(field.name(), value));
}

void SetStrictNumber(db::Field& field, std::string_view value)
{
    if (value.empty()) {
        field.setNull();
        return;
    }
    field.setFloat(StrictNumber(field.name(), value));
}

void SetDate(db::Field& field, std::string_view value)
{
    if (const auto date = ParseDate(value))
        field.setDateTime(*date);
    else
        field.setNull();
}

void SetDateElseNow(db::Field& field, std::string_view value)
{
    // The fallback keeps the time of day, unlike a parsed date. Now() is read on each call, since
    // value_or evaluates its argument even when the date parses.
    field.setDateTime(ParseDate(value).value_or(Now()));
}

void SetDatePart(db::Field& field, std::string_view value)
{
    if (const auto when = ParseDateTime(value))
        field.setDateTime(when->datePart());
    else
        field.setNull();
}

void SetTime(db::Field& field, std::string_view value)
{
    if (const auto time = ParseTime(value))
        field.setDateTime(*time);
    else
        field.setNull();
}

void SetAmount(db::Field& field, std::string_view value)
{
    if (const auto amount = ParseAmount(value))
        field.setCurrency(*amount);
    else
        field.setNull();
}

std::string NumberText(const db::Value& value)
{
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return {};
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                constexpr double kInt64Bound = 9.2e18;
                // The bound lies just under 2^63 (about 9.223e18), since casting a double beyond
                // int64_t's range is undefined. 1234.0 passes and gives "1234"; NaN and the
                // infinities do not.
                if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < kInt64Bound)
                    return std::to_string(static_cast<int64_t>(v));
                char buffer[64];
                // to_chars ignores the locale and gives the shortest text that reads back as the
                // same double: 12.5 gives "12.5", which the loop turns into "12,5".
                const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);
                std::string text(buffer, error == std::errc() ? end : buffer);
                for (char& c : text)
                    if (c == '.')
                        c = kDecimalSeparator;
                return text;
            } else if constexpr (std::is_same_v<T, db::Currency>) {
                return regional::FormatAmount(v);
            } else {
                return {};
            }
        },
        value);
}

} // namespace vantrel::import
