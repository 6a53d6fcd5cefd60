/*
 * Converts between the value a column holds and the types that callers hand in or ask for. The
 * setters choose by the field's type: they parse, round and range-check, then store one
 * alternative of value_. Several convert first and pass the result to another setter, so amounts
 * for a numeric column meet in setCurrency. The readers choose by what value_ holds at that moment
 * instead. A conversion that fails throws DbError before value_ is assigned, so the previous value
 * stays. load skips the checks and takes a value as it comes.
 */
#include "db/Database.h"
#include "text/Regional.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace vantrel::db
{

namespace
{

// Amounts are kept to 4 decimals (Currency); a numeric column then rounds them to its own scale.
constexpr int kCurrencyDecimals = regional::kCurrencyDecimals;
constexpr int64_t kCurrencyUnit = regional::kCurrencyScale;

// An exponent of zero or below gives 1, so a caller that needs no scaling multiplies or divides by
// 1. The result fits int64_t up to an exponent of 18.
constexpr int64_t Pow10(int n)
{
    int64_t r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}

struct IntRange
{
    int64_t min;
    int64_t max;
};

// Limits of the integer a column stores, by its width in bytes. For a numeric column they apply to
// the scaled integer, not to the amount. One byte admits just 0 and 1.
IntRange RangeOf(int storageBytes)
{
    switch (storageBytes) {
    case 1:
        return {0, 1};
    case 2:
        return {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
    case 4:
        return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    // Reached for 8 bytes, and also for the width 0 that DefaultStorage gives to types without a
    // fixed one.
    default:
        return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    }
}

// Decimals a numeric field keeps, at most the 4 of the amount type.
int DecimalsOf(int scale)
{
    // Scales are negative powers of ten: -2 gives 2 decimals, -6 is capped at 4, and zero or a
    // positive scale gives none.
    return scale < 0 ? std::min(-scale, kCurrencyDecimals) : 0;
}

// Brings an amount in 4 decimals to the given number of decimals, half away from zero.
int64_t RoundCurrency(int64_t units, int decimals)
{
    // With 2 decimals the step is 100: 12345 (1,2345) has remainder 45 and becomes 12300, while
    // 12350 has remainder 50 and becomes 12400. The result stays in units of 4 decimals.
    const int64_t step = Pow10(kCurrencyDecimals - decimals);
    if (step == 1)
        return units;
    const bool negative = units < 0;
    // Negating in unsigned arithmetic also gives the right magnitude for the lowest int64_t, where
    // -units would overflow.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    uint64_t q = magnitude / static_cast<uint64_t>(step);
    if ((magnitude % static_cast<uint64_t>(step)) * 2 >= static_cast<uint64_t>(step))
        ++q;
    const int64_t rounded = static_cast<int64_t>(q) * step;
    return negative ? -rounded : rounded;
}

// Unlike RoundCurrency, this returns the number of whole units, not a multiple of the unit. The
// unit must be positive.
int64_t RoundHalfAwayFromZero(int64_t units, int64_t unit)
{
    const int64_t q = units / unit;
    // Division cuts toward zero, so the remainder has the sign of units, which is why both signs
    // are tested below. For -25000 and unit 10000, q is -2 and r is -5000, and the result is -3.
    const int64_t r = units % unit;
    if (r * 2 >= unit)
        return q + 1;
    if (r * 2 <= -unit)
        return q - 1;
    return q;
}

std::string FormatDouble(double value)
{
    // Fixed notation writes out every place, over 300 characters for the largest and smallest
    // doubles, so the buffer must be this large. If the conversion failed, the text would be
    // empty.
    char buffer[512];
    // With no precision given, to_chars writes the shortest digits that read back as the same
    // double, so 0.1 gives "0.1" and, after the loop, "0,1".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    for (char& c : text) {
        if (c == '.')
            c = ',';
    }
    return text;
}

// Decimals beyond the requested number are cut, not rounded, so round the amount first. The number
// must be from 0 to 4, because the fraction buffer holds four digits.
std::string FormatUnits(int64_t units, int decimals)
{
    const bool negative = units < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
    const uint64_t unit = static_cast<uint64_t>(kCurrencyUnit);
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / unit);
    if (decimals > 0) {
        char frac[8];
        // The zero padding keeps the place of small fractions: 10005 units must give "1,0005", and
        // without it the fraction would be a lone 5.
        std::snprintf(frac, sizeof frac, "%04llu", static_cast<unsigned long long>(magnitude % unit));
        text += ',';
        text.append(frac, static_cast<size_t>(decimals));
    }
    return text;
}

std::string FormatDateTime(const DateTime& v, FieldType type)
{
    if (type == FieldType::Time)
        return regional::FormatTimeOfDay(v);
    // A timestamp at exactly midnight is written as a date alone, so its text does not tell it
    // from a plain date.
    if (type == FieldType::Date || (v.hour == 0 && v.minute == 0 && v.second == 0 && v.fraction == 0))
        return regional::FormatDayMonthYear(v);
    return regional::FormatDayMonthYear(v) + " " + regional::FormatTimeOfDay(v);
}

// The text of a date, time or timestamp field: "dd/mm/yyyy", optionally a blank and a time; for a
// time field also the time alone.
std::optional<DateTime> ParseDateTimeText(std::string_view s, FieldType type)
{
    if (type == FieldType::Time && s.find('/') == std::string_view::npos)
        return regional::ParseTime(s, regional::DateForm::FourDigitYear);
    return regional::ParseDateTime(s, regional::DateForm::FourDigitYear);
}

// Widths for fields built without a known column: 4 bytes limits an integer to the int32_t range,
// and 8 bytes lets a numeric use the whole int64_t range.
int DefaultStorage(FieldType type)
{
    switch (type) {
    case FieldType::Integer:
        return 4;
    case FieldType::Numeric:
        return 8;
    default:
        return 0;
    }
}

} // namespace

Field::Field(std::string name, FieldType type, int charLength, int scale, bool required)
    : Field(std::move(name), type, charLength, scale, required, DefaultStorage(type))
{
}

// Takes the column's real storage width, which RangeOf later uses for the range checks of integer
// and numeric fields.
Field::Field(std::string name, FieldType type, int charLength, int scale, bool required, int storageBytes)
    : name_(std::move(name)), type_(type), charLength_(charLength), scale_(scale), required_(required),
      storageBytes_(storageBytes)
{
}

bool Field::isNull() const
{
    // Null is the monostate alternative, so a stored empty string is not null. Such a string can
    // come in through load, as setText turns empty text into null.
    return std::holds_alternative<std::monostate>(value_);
}

namespace
{

[[noreturn]] void ThrowNotA(const std::string& what, const std::string& text, const std::string& field)
{
    throw DbError("'" + text + "' is not a valid " + what + " for field '" + field + "'");
}

[[noreturn]] void ThrowOutOfRange(const std::string& text, const std::string& field)
{
    throw DbError("Value " + text + " is out of range for field '" + field + "'");
}

[[noreturn]] void ThrowWrongKind(const std::string& field, const char* what)
{
    throw DbError("Field '" + field + "' cannot hold " + what);
}

} // namespace

void Field::setText(const std::string& text)
{
    // Empty text means null for each field type, text and blob included.
    if (text.empty()) {
        value_ = std::monostate{};
        return;
    }
    switch (type_) {
    case FieldType::Text:
        // Windows-1252: one byte per character.
        if (charLength_ > 0 && text.size() > static_cast<size_t>(charLength_))
            value_ = text.substr(0, static_cast<size_t>(charLength_));
        else
            value_ = text;
        return;
    case FieldType::Blob:
        value_ = text;
        return;
    // The text is parsed as 64 bits first, so a number that is well formed but too large for a
    // narrower column is reported as out of range, not as invalid.
    case FieldType::Integer: {
        const auto parsed = regional::ParseInteger64(text);
        if (!parsed)
            ThrowNotA("integer value", text, name_);
        const IntRange range = RangeOf(storageBytes_);
        if (*parsed < range.min || *parsed > range.max)
            ThrowOutOfRange(text, name_);
        value_ = *parsed;
        return;
    }
    case FieldType::Float: {
        const auto parsed = regional::ParseNumber(text);
        if (!parsed)
            ThrowNotA("floating point value", text, name_);
        value_ = *parsed;
        return;
    }
    // Parsing and conversion to an amount are separate steps with separate errors. setCurrency
    // then rounds to the column's scale and checks its width.
    case FieldType::Numeric: {
        const auto number = regional::ParseDecimal(text);
        if (!number)
            ThrowNotA("decimal value", text, name_);
        const auto amount = regional::ToAmount(*number);
        if (!amount)
            ThrowOutOfRange(text, name_);
        setCurrency(*amount);
        return;
    }
    case FieldType::Timestamp:
    case FieldType::Date:
    case FieldType::Time: {
        const auto parsed = ParseDateTimeText(text, type_);
        if (!parsed)
            ThrowNotA("date and time", text, name_);
        // setDateTime drops the part that the field's type does not keep, such as the time of a
        // date field.
        setDateTime(*parsed);
        return;
    }
    }
}

void Field::setInteger(int64_t value)
{
    switch (type_) {
    case FieldType::Text:
        // Goes through setText so that the declared length applies to the digits as well: the text
        // is cut to charLength_ without an error.
        setText(std::to_string(value));
        return;
    case FieldType::Blob:
        value_ = std::to_string(value);
        return;
    case FieldType::Integer: {
        const IntRange range = RangeOf(storageBytes_);
        if (value < range.min || value > range.max)
            ThrowOutOfRange(std::to_string(value), name_);
        value_ = value;
        return;
    }
    case FieldType::Float:
        value_ = static_cast<double>(value);
        return;
    case FieldType::Numeric: {
        // An amount counts ten-thousandths, so the multiplication can overflow for a value that
        // fits int64_t. The limit is about 922 trillion.
        int64_t units = 0;
        if (__builtin_mul_overflow(value, kCurrencyUnit, &units))
            ThrowOutOfRange(std::to_string(value), name_);
        setCurrency(Currency{units});
        return;
    }
    default:
        ThrowWrongKind(name_, "a number");
    }
}

void Field::setFloat(double value)
{
    switch (type_) {
    case FieldType::Text:
        setText(FormatDouble(value));
        return;
    case FieldType::Blob:
        value_ = FormatDouble(value);
        return;
    case FieldType::Float:
        value_ = value;
        return;
    case FieldType::Integer: {
        // NaN passes both comparisons below, so the isfinite test is what stops it. The bound of
        // 9.2e18 lies just under the int64_t limit, which keeps the cast defined.
        const double rounded = std::round(value); // half away from zero
        if (!std::isfinite(rounded) || rounded < -9.2e18 || rounded > 9.2e18)
            ThrowOutOfRange(FormatDouble(value), name_);
        setInteger(static_cast<int64_t>(rounded));
        return;
    }
    case FieldType::Numeric: {
        // Rounds to 4 decimals here, and setCurrency rounds again to the column's scale.
        const double units = std::round(value * static_cast<double>(kCurrencyUnit));
        if (!std::isfinite(units) || units < -9.2e18 || units > 9.2e18)
            ThrowOutOfRange(FormatDouble(value), name_);
        setCurrency(Currency{static_cast<int64_t>(units)});
        return;
    }
    default:
        ThrowWrongKind(name_, "a number");
    }
}

void Field::setCurrency(Currency value)
{
    switch (type_) {
    case FieldType::Text:
        setText(FormatUnits(value.scaled, kCurrencyDecimals));
        return;
    case FieldType::Blob:
        value_ = FormatUnits(value.scaled, kCurrencyDecimals);
        return;
    case FieldType::Float:
        value_ = static_cast<double>(value.scaled) / static_cast<double>(kCurrencyUnit);
        return;
    case FieldType::Integer:
        // 25000 units (2,5) become 3, and setInteger then checks the column's range.
        setInteger(RoundHalfAwayFromZero(value.scaled, kCurrencyUnit));
        return;
    case FieldType::Numeric: {
        // For a column of scale -2, 123450 units (12,345) round to 123500. The column would store
        // 1235, and that number is what must fit its width.
        const int decimals = DecimalsOf(scale_);
        const int64_t rounded = RoundCurrency(value.scaled, decimals);
        // The column holds the amount as an integer of its own scale: check that it fits.
        const IntRange range = RangeOf(storageBytes_);
        const int64_t stored = rounded / Pow10(kCurrencyDecimals - decimals);
        // At scale -6 four decimals are kept and two are extra, so the stored integer is
        // multiplied by 100 before the range check. At scale zero or above there are none to add.
        const int extraDecimals = -scale_ - decimals; // beyond the 4 kept (e.g. NUMERIC(18,6))
        int64_t columnValue = stored;
        if (extraDecimals > 0 && __builtin_mul_overflow(stored, Pow10(extraDecimals), &columnValue))
            ThrowOutOfRange(FormatUnits(rounded, decimals), name_);
        if (columnValue < range.min || columnValue > range.max)
            ThrowOutOfRange(FormatUnits(rounded, decimals), name_);
        // What is kept is the rounded amount in units of 4 decimals, not the column's own integer.
        value_ = Currency{rounded};
        return;
    }
    default:
        ThrowWrongKind(name_, "a number");
    }
}

void Field::setDateTime(const DateTime& value)
{
    if (!value.isValid())
        throw DbError("Invalid date and time for field '" + name_ + "'");
    switch (type_) {
    case FieldType::Timestamp:
        value_ = value;
        return;
    case FieldType::Date:
        value_ = value.datePart();
        return;
    case FieldType::Time: {
        // TimeOfDay takes no fraction, so it is copied afterwards; without that the part below a
        // second would be lost.
        DateTime time = DateTime::TimeOfDay(value.hour, value.minute, value.second);
        time.fraction = value.fraction;
        value_ = time;
        return;
    }
    case FieldType::Text:
        // Formatted as a timestamp because the field's own type says nothing about which parts
        // matter. setText then applies the declared length.
        setText(FormatDateTime(value, FieldType::Timestamp));
        return;
    case FieldType::Blob:
        value_ = FormatDateTime(value, FieldType::Timestamp);
        return;
    default:
        ThrowWrongKind(name_, "a date and time");
    }
}

void Field::setNull()
{
    value_ = std::monostate{};
}

// Null gives an empty string, so use isNull to tell it from empty text. Text is returned as
// stored, including the blanks of a padded CHAR.
std::string Field::asText() const
{
    struct Visitor
    {
        const Field& f;
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return FormatDouble(v); }
        std::string operator()(Currency v) const
        {
            return FormatUnits(v.scaled, f.type() == FieldType::Numeric ? DecimalsOf(f.scale()) : kCurrencyDecimals);
        }
        std::string operator()(const DateTime& v) const { return FormatDateTime(v, f.type()); }
    };
    return std::visit(Visitor{*this}, value_);
}

// Null reads as 0, so callers that must tell the two apart need isNull. Doubles and amounts are
// rounded half away from zero.
int64_t Field::asInteger() const
{
    struct Visitor
    {
        const Field& f;
        int64_t operator()(std::monostate) const { return 0; }
        int64_t operator()(const std::string& s) const
        {
            // Reading, not storing: blanks around the digits (a padded CHAR) are no reason to fail.
            const size_t first = s.find_first_not_of(' ');
            const size_t last = s.find_last_not_of(' ');
            // Text made up of blanks alone has no first character to start from and ends in the
            // same error as other text that is not a number.
            const auto parsed = first == std::string::npos
                                    ? std::nullopt
                                    : regional::ParseInteger64(std::string_view(s).substr(first, last - first + 1));
            if (!parsed)
                ThrowNotA("integer value", s, f.name());
            return *parsed;
        }
        int64_t operator()(int64_t v) const { return v; }
        int64_t operator()(double v) const
        {
            const double rounded = std::round(v);
            if (!std::isfinite(rounded) || rounded < -9.2e18 || rounded > 9.2e18)
                ThrowOutOfRange(FormatDouble(v), f.name());
            return static_cast<int64_t>(rounded);
        }
        int64_t operator()(Currency v) const { return RoundHalfAwayFromZero(v.scaled, kCurrencyUnit); }
        int64_t operator()(const DateTime&) const
        {
            throw DbError("Field '" + f.name() + "' holds a date and time, not an integer");
        }
    };
    return std::visit(Visitor{*this}, value_);
}

std::optional<DateTime> Field::asDateTime() const
{
    if (isNull())
        return std::nullopt;
    if (const auto* v = std::get_if<DateTime>(&value_))
        return *v;
    // Text is read as a timestamp whatever the field's type, so it takes the path that expects a
    // date first.
    if (const auto* s = std::get_if<std::string>(&value_)) {
        if (auto parsed = ParseDateTimeText(*s, FieldType::Timestamp))
            return parsed;
        ThrowNotA("date and time", *s, name_);
    }
    throw DbError("Field '" + name_ + "' does not hold a date and time");
}

// Makes v both the current and the old value. The setters change just value_, so oldValue_ keeps
// what was loaded.
void Field::load(Value v)
{
    // The copy must come before the move, which leaves v without its content.
    value_ = v;
    oldValue_ = std::move(v);
}

} // namespace vantrel::db
