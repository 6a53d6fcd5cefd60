/*
 * Parses regional texts (decimal comma, day/month/year, hour:minute) into numbers, amounts and
 * dates, stores them in database fields, and formats dates and numbers back into text. The date
 * and time scanners advance a position they share with their caller and give nullopt on a
 * mismatch; the Parse functions around them then insist that the whole text was used up. The
 * Strict functions turn a failed parse into a ConversionError, while the setters choose between
 * null, a fallback and that error. Year-first texts go through the Rearrange functions before the
 * date parsers can read them.
 */
#include "import/Conversoes.h"

#include "text/ServiceText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>

namespace vantrel::import
{

namespace
{

constexpr char kDateSeparator = '/';
constexpr char kTimeSeparator = ':';
constexpr char kDecimalSeparator = ',';
constexpr int kCenturyWindow = 50;
constexpr int kMaxYearDigits = 4;
constexpr int kMaxDayMonthDigits = 2;
constexpr int kMaxTimeDigits = 2;
constexpr int kAmountDecimals = 4;
constexpr int64_t kAmountScale = 10000;
// The largest whole part an amount kept to 4 decimals can hold in 64 bits.
constexpr int64_t kMaxAmountWhole = std::numeric_limits<int64_t>::max() / kAmountScale - 1;

// Compared by range rather than with std::isdigit, which depends on the locale and is undefined
// for negative char values, such as accented letters may have.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsBlank(char c)
{
    return c == ' ';
}

// A regional decimal text split into its parts: sign, whole digits, decimal digits.
struct DecimalText
{
    bool negative = false;
    // Both parts are views into the scanned text, which must outlive them. One of them may be
    // empty, but ScanDecimal refuses a text where both are.
    std::string_view whole;
    std::string_view decimals;
};

// Splits without converting, so that ParseAmount and ParseNumber share one grammar. "-12,5" gives
// negative, "12" and "5"; ",5" and "12," are accepted, while "-", "," and "1.234,5" are not,
// because blanks and grouping points stop the scan before the end.
std::optional<DecimalText> ScanDecimal(std::string_view text)
{
    DecimalText out;
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        out.negative = text[i] == '-';
        ++i;
    }
    const size_t wholeStart = i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    out.whole = text.substr(wholeStart, i - wholeStart);
    if (i < text.size() && text[i] == kDecimalSeparator) {
        ++i;
        const size_t decimalsStart = i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        out.decimals = text.substr(decimalsStart, i - decimalsStart);
    }
    if (i != text.size() || (out.whole.empty() && out.decimals.empty()))
        return std::nullopt;
    return out;
}

// Reads one to maxDigits digits at pos.
std::optional<int> ScanNumber(std::string_view text, size_t& pos, int maxDigits, int* digitCount = nullptr)
{
    const size_t start = pos;
    int value = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        // One digit too many fails the scan instead of being left for the caller, so "123/1/2026"
        // is not read as day 12. The limit also keeps value well inside an int.
        if (static_cast<int>(pos - start) == maxDigits)
            return std::nullopt;
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start)
        return std::nullopt;
    if (digitCount)
        *digitCount = static_cast<int>(pos - start);
    return value;
}

void SkipBlanks(std::string_view text, size_t& pos)
{
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
}

// day/month/year at pos; pos is left after the year.
std::optional<DateTime> ScanDate(std::string_view text, size_t& pos)
{
    const auto day = ScanNumber(text, pos, kMaxDayMonthDigits);
    if (!day || pos >= text.size() || text[pos] != kDateSeparator)
        return std::nullopt;
    ++pos;
    const auto month = ScanNumber(text, pos, kMaxDayMonthDigits);
    if (!month || pos >= text.size() || text[pos] != kDateSeparator)
        return std::nullopt;
    ++pos;
    int yearDigits = 0;
    auto year = ScanNumber(text, pos, kMaxYearDigits, &yearDigits);
    if (!year)
        return std::nullopt;
    // Decided by the digits written, not by the value: "26" is expanded to a full year, while
    // "0026" stays 26.
    if (yearDigits <= 2)
        year = ExpandTwoDigitYear(*year, Now().year);
    // The scanner checks digit counts only; a day or month out of range, such as 31/02, is left
    // for isValid to refuse.
    const DateTime date = DateTime::Date(*year, *month, *day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// hour:minute[:second] at pos; pos is left after the last part.
std::optional<DateTime> ScanTime(std::string_view text, size_t& pos)
{
    const auto hour = ScanNumber(text, pos, kMaxTimeDigits);
    if (!hour || pos >= text.size() || text[pos] != kTimeSeparator)
        return std::nullopt;
    ++pos;
    const auto minute = ScanNumber(text, pos, kMaxTimeDigits);
    if (!minute)
        return std::nullopt;
    int second = 0;
    // Seconds may be left out and then count as 0, but a second colon must be followed by digits:
    // "8:05" is read as 08:05:00 and "8:05:" fails.
    if (pos < text.size() && text[pos] == kTimeSeparator) {
        ++pos;
        const auto s = ScanNumber(text, pos, kMaxTimeDigits);
        if (!s)
            return std::nullopt;
        second = *s;
    }
    const DateTime time = DateTime::TimeOfDay(*hour, *minute, second);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// The 1-based Copy of the desk system's texts: count characters from position `from`, fewer when
// the text ends sooner, none when it starts beyond the end.
std::string_view Copy(std::string_view text, size_t from, size_t count)
{
    // Position 0 would wrap around in from - 1, and substr throws std::out_of_range for a start
    // past the end, so both give an empty view here.
    if (from < 1 || from > text.size())
        return {};
    return text.substr(from - 1, count);
}

// Being noreturn, it lets the Strict functions dereference their optional straight after the
// check. The text comes from the service, so it goes into the message through QuoteServiceText.
[[noreturn]] void Fail(std::string_view name, std::string_view text, std::string_view what)
{
    std::string message;
    message.append(name).append(": ").append(QuoteServiceText(text)).append(" ").append(what);
    throw ConversionError(message);
}

std::string TwoDigits(int n)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

std::string FourDigits(int n)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d", n);
    return buffer;
}

} // namespace

// Works in integers, so no binary rounding creeps in. "12,34567" gives whole 12 and fraction 3456,
// rounded up to 3457 by the fifth decimal, hence scaled 123457; "-12,5" is padded to 5000 and
// gives -125000.
std::optional<db::Currency> ParseAmount(std::string_view text)
{
    const auto scanned = ScanDecimal(text);
    if (!scanned)
        return std::nullopt;
    int64_t whole = 0;
    for (char c : scanned->whole) {
        whole = whole * 10 + (c - '0');
        // Checked after each digit, so whole cannot overflow on a long text. The limit leaves room
        // for a fraction that rounds up to a full 10000: "0,99995" becomes 1,0000 through the
        // plain addition below.
        if (whole > kMaxAmountWhole)
            return std::nullopt;
    }
    int64_t fraction = 0;
    int digits = 0;
    for (char c : scanned->decimals) {
        if (digits == kAmountDecimals) {
            if (c >= '5')
                ++fraction; // half away from zero: the sign is applied afterwards
            break;
        }
        fraction = fraction * 10 + (c - '0');
        ++digits;
    }
    for (; digits < kAmountDecimals; ++digits)
        fraction *= 10;
    const int64_t scaled = whole * kAmountScale + fraction;
    return db::Currency{scanned->negative ? -scaled : scaled};
}

std::optional<double> ParseNumber(std::string_view text)
{
    const auto scanned = ScanDecimal(text);
    if (!scanned)
        return std::nullopt;
    // The added zeros give from_chars digits on both sides of the point: ",5" becomes "0.50" and
    // "12," becomes "012.0". from_chars reads a point whatever the locale, and the sign is applied
    // at the end.
    std::string plain = "0";
    plain.append(scanned->whole).append(".").append(scanned->decimals).append("0");
    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value))
        return std::nullopt;
    return scanned->negative ? -value : value;
}

// Places a two-digit year in the hundred years that start 50 years before currentYear. With 2026
// the window runs from 1976 to 2075: 76 gives 1976, while 75 first gives 1975, falls below the
// start and moves to 2075.
int ExpandTwoDigitYear(int year, int currentYear)
{
    const int centuryBase = currentYear - kCenturyWindow;
    year += centuryBase / 100 * 100;
    if (year < centuryBase)
        year += 100;
    return year;
}

std::optional<DateTime> ParseDate(std::string_view text)
{
    size_t pos = 0;
    SkipBlanks(text, pos);
    const auto date = ScanDate(text, pos);
    // Trailing blanks are accepted because RearrangeDateTime leaves one after a date that had no
    // time. Anything else after the date, a time included, makes the parse fail.
    SkipBlanks(text, pos);
    if (!date || pos != text.size())
        return std::nullopt;
    return date;
}

std::optional<DateTime> ParseTime(std::string_view text)
{
    size_t pos = 0;
    SkipBlanks(text, pos);
    const auto time = ScanTime(text, pos);
    SkipBlanks(text, pos);
    if (!time || pos != text.size())
        return std::nullopt;
    return time;
}

std::optional<DateTime> ParseDateTime(std::string_view text)
{
    size_t pos = 0;
    SkipBlanks(text, pos);
    auto result = ScanDate(text, pos);
    if (!result)
        return std::nullopt;
    const size_t afterDate = pos;
    SkipBlanks(text, pos);
    if (pos == text.size())
        return result;
    if (pos == afterDate)
        return std::nullopt; // a time must be set off by a blank
    const auto time = ScanTime(text, pos);
    SkipBlanks(text, pos);
    if (!time || pos != text.size())
        return std::nullopt;
    // Just the clock fields are copied, so the result keeps the day scanned from the text and not
    // the one a time of day carries.
    result->hour = time->hour;
    result->minute = time->minute;
    result->second = time->second;
    return result;
}

std::string RearrangeDate(std::string_view yearFirst)
{
    // Positions count from 1: in "2026-12-16" the year starts at 1, the month at 6 and the day at
    // 9, giving "16/12/2026". Nothing is checked here; an empty text gives "//", which ParseDate
    // then refuses.
    constexpr size_t kDayAt = 9, kMonthAt = 6, kYearAt = 1, kTwo = 2, kFour = 4;
    std::string out;
    out.append(Copy(yearFirst, kDayAt, kTwo)).append(1, kDateSeparator);
    out.append(Copy(yearFirst, kMonthAt, kTwo)).append(1, kDateSeparator);
    out.append(Copy(yearFirst, kYearAt, kFour));
    return out;
}

std::string RearrangeDateTime(std::string_view yearFirst)
{
    // The time starts at position 12, after ten characters of date and one separator of whatever
    // kind: "2026-12-16T08:30:00" gives "16/12/2026 08:30:00". Fractions of a second are cut off
    // by the length of 8.
    constexpr size_t kTimeAt = 12, kTimeLength = 8;
    return RearrangeDate(yearFirst) + " " + std::string(Copy(yearFirst, kTimeAt, kTimeLength));
}

int32_t StrictInteger(std::string_view name, std::string_view text)
{
    const auto value = ParseInteger(text);
    if (!value)
        Fail(name, text, "is not a whole number");
    return *value;
}

db::Currency StrictAmount(std::string_view name, std::string_view text)
{
    const auto value = ParseAmount(text);
    if (!value)
        Fail(name, text, "is not an amount");
    return *value;
}

DateTime StrictDate(std::string_view name, std::string_view text)
{
    const auto value = ParseDate(text);
    if (!value)
        Fail(name, text, "is not a date");
    return *value;
}

DateTime StrictDateTime(std::string_view name, std::string_view text)
{
    // A date alone is enough here, as ParseDateTime accepts a text without a time.
    const auto value = ParseDateTime(text);
    if (!value)
        Fail(name, text, "is not a date and time");
    return *value;
}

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
    // A missing value is legitimate and gives null; the check must come first because
    // StrictInteger throws on the empty text.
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
    // Parsed before the field is touched, so a text that fails leaves the column's earlier value
    // in place. The error names the column through field.name().
    const auto n = ParseNumber(value);
    if (!n)
        Fail(field.name(), value, "is not a number");
    field.setFloat(*n);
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
    field.setDateTime(ParseDate(value).value_or(Now()));
}

void SetDatePart(db::Field& field, std::string_view value)
{
    // A malformed time spoils the whole value: "16/12/2026 99:00" gives null, not the date,
    // because ParseDateTime must accept the text before the time is dropped.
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
    // Decimals past the fourth have already been rounded by ParseAmount, and an amount too large
    // for the scaled 64-bit value arrives here as null.
    if (const auto amount = ParseAmount(value))
        field.setCurrency(*amount);
    else
        field.setNull();
}

std::string FormatYearMonthDay(const DateTime& when)
{
    // Zero padding keeps the parts at fixed places, so 5 March 2026 gives "20260305" and, for
    // four-digit years, the texts sort by date.
    return FourDigits(when.year) + TwoDigits(when.month) + TwoDigits(when.day);
}

std::string FormatDayMonthYear(const DateTime& when)
{
    return TwoDigits(when.day) + "/" + TwoDigits(when.month) + "/" + FourDigits(when.year);
}

std::string FormatDayMonthYearHourMinute(const DateTime& when)
{
    return FormatDayMonthYear(when) + " " + TwoDigits(when.hour) + ":" + TwoDigits(when.minute);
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
                // Whole doubles are printed as integers so that they match the text of integer
                // columns. The bound stays below 2^63, past which the cast to int64_t would be
                // undefined.
                if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < kInt64Bound)
                    return std::to_string(static_cast<int64_t>(v));
                char buffer[64];
                // The shortest text that reads back as the same double, with a point that the loop
                // below replaces. Very large or small values may come out with an exponent.
                const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);
                std::string text(buffer, error == std::errc() ? end : buffer);
                for (char& c : text)
                    if (c == '.')
                        c = kDecimalSeparator;
                return text;
            } else if constexpr (std::is_same_v<T, db::Currency>) {
                const bool negative = v.scaled < 0;
                // Negated as unsigned, because the most negative int64_t has no positive
                // counterpart and negating it as signed would overflow.
                const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v.scaled) : v.scaled;
                // The sign is written apart from the whole part, which would lose it at zero: a
                // scaled -5000 gives "-0,5".
                std::string text = (negative ? "-" : "") + std::to_string(magnitude / kAmountScale);
                uint64_t fraction = magnitude % kAmountScale;
                if (fraction != 0) {
                    // Adding the scale keeps the leading zeros: for 12,05 the fraction is 500,
                    // 10500 is cut to "0500", and dropping the trailing zeros leaves "05".
                    std::string digits = std::to_string(fraction + kAmountScale).substr(1);
                    while (!digits.empty() && digits.back() == '0')
                        digits.pop_back();
                    text += kDecimalSeparator + digits;
                }
                return text;
            } else {
                return {};
            }
        },
        value);
}

} // namespace vantrel::import
