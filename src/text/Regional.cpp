/*
 * Reads and writes whole numbers, amounts, dates and times in the day/month/year, decimal-comma
 * form by plain character scanning. The date and time scanners share a cursor that each moves past
 * what it took, and the Parse functions then require it to stand at the end of the text, so
 * leftovers fail. Decimal texts pass through two stages: ParseDecimal splits them into views, then
 * ToAmount or ToNumber converts the parts. A failed reading travels up as an empty optional, which
 * ValueOrFail turns into a ConversionError for the Strict functions. The Format functions go the
 * other way and cannot fail on a value.
 */
#include "text/Regional.h"

#include "text/ServiceText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantrel::regional
{

namespace
{

constexpr char kDateSeparator = '/';
constexpr char kTimeSeparator = ':';
constexpr char kDecimalSeparator = ',';
constexpr char kBlank = ' ';
constexpr int kCenturyWindow = 50;
constexpr int kMaxYearDigits = 4;
constexpr int kMaxShortYearDigits = 2;
constexpr int kMaxDayMonthDigits = 2;
constexpr int kMaxTimeDigits = 2;

// A plain range test does not depend on the C locale and accepts a negative char, which
// std::isdigit does not.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads one to maxDigits digits at pos; a further digit fails.
std::optional<int> ScanNumber(std::string_view text, size_t& pos, int maxDigits, int* digitCount = nullptr)
{
    const size_t start = pos;
    int value = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        // Tested before the digit is taken, so "123" with a limit of 2 fails as a whole instead of
        // leaving "3" to the caller. The limit also keeps value far from overflow.
        if (static_cast<int>(pos - start) == maxDigits)
            return std::nullopt;
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start)
        return std::nullopt;
    // The value alone cannot tell "09" from "0009"; ScanDate needs the count because it expands
    // the first and takes the second literally.
    if (digitCount)
        *digitCount = static_cast<int>(pos - start);
    return value;
}

// Only the space is skipped. A tab or line break stops the cursor and so makes the reading fail.
void SkipBlanks(std::string_view text, size_t& pos)
{
    while (pos < text.size() && text[pos] == kBlank)
        ++pos;
}

// Blanks around the text: any number in the workstation's form, none in the four-digit one.
void SkipOuterBlanks(std::string_view text, size_t& pos, DateForm form)
{
    if (form == DateForm::Workstation)
        SkipBlanks(text, pos);
}

// day/month/year at pos; pos is left after the year.
std::optional<DateTime> ScanDate(std::string_view text, size_t& pos, DateForm form)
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
    if (form == DateForm::FourDigitYear && yearDigits != kMaxYearDigits)
        return std::nullopt;
    // A year of three digits is taken as written. The clock is read only for the short years, so
    // their result depends on the day of the call.
    if (yearDigits <= kMaxShortYearDigits)
        year = ExpandTwoDigitYear(*year, Now().year);
    // The scan limits the number of digits, not their values: 31/02 or month 13 gets this far and
    // is stopped by the calendar check.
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
    // Seconds may be left out together with their separator, but once the separator stands they
    // must follow: "10:30" is read, "10:30:" fails.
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
    // Both bounds must be tested first: a from of 0 would wrap around in from - 1, and substr
    // throws when the start lies beyond the end. A count that reaches too far is simply shortened
    // by substr.
    if (from < 1 || from > text.size())
        return {};
    return text.substr(from - 1, count);
}

std::string Padded(int value, int digits)
{
    // Sixteen characters hold any 32-bit int with its sign and terminator at the widths of 2 and 4
    // used here. The width is a minimum, so a longer value is not cut.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
    return buffer;
}

} // namespace

std::optional<int64_t> ParseInteger64(std::string_view text)
{
    bool negative = false;
    // One sign at most is removed; in "+-5" the second one meets the digit test and fails.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    uint64_t magnitude = 0;
    for (char c : text) {
        if (!IsDigit(c))
            return std::nullopt;
        // Gathered unsigned because the magnitude of the smallest int64_t is one more than the
        // largest int64_t. The overflow checks stop a text too long even for 64 unsigned bits
        // before the value wraps.
        if (__builtin_mul_overflow(magnitude, uint64_t{10}, &magnitude) ||
            __builtin_add_overflow(magnitude, static_cast<uint64_t>(c - '0'), &magnitude))
            return std::nullopt;
    }
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (magnitude > (negative ? kMaxPositive + 1 : kMaxPositive))
        return std::nullopt;
    // The subtraction is done unsigned, since the smallest int64_t has no positive counterpart to
    // negate: its magnitude 2^63 wraps onto itself and converts to the minimum.
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

std::optional<int32_t> ParseInteger(std::string_view text)
{
    const auto value = ParseInteger64(text);
    // The range is tested on the 64-bit value, before the cast could cut it.
    if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(*value);
}

// The parts returned are views into the caller's text, which must outlive them. Digits are not
// limited here; size is judged by the conversions.
std::optional<DecimalText> ParseDecimal(std::string_view text)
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
    // Either side of the comma may be empty, but not both. The end test is what rejects thousands
    // separators: "1.234,56" stops at the point with only "1" taken.
    if (i != text.size() || (out.whole.empty() && out.decimals.empty()))
        return std::nullopt;
    return out;
}

std::optional<Currency> ToAmount(const DecimalText& number)
{
    int64_t whole = 0;
    for (char c : number.whole) {
        whole = whole * 10 + (c - '0');
        // Tested after every digit, so whole is within the limit before each multiplication and a
        // text of any length cannot overflow it. Leading zeros do no harm.
        if (whole > kMaxAmountWhole)
            return std::nullopt;
    }
    int64_t fraction = 0;
    int digits = 0;
    for (char c : number.decimals) {
        // The fifth decimal alone decides the rounding and later ones are ignored: "1,23455" gives
        // 2345, then 2346, and 12346 in all. With "0,99995" the fraction becomes 10000, which the
        // sum below carries into the whole part.
        if (digits == kCurrencyDecimals) {
            if (c >= '5')
                ++fraction; // half away from zero: the sign is applied afterwards
            break;
        }
        fraction = fraction * 10 + (c - '0');
        ++digits;
    }
    // Pads a short fraction to four places: "12,5" gives 5, then 5000, so the amount is 125000.
    for (; digits < kCurrencyDecimals; ++digits)
        fraction *= 10;
    const int64_t scaled = whole * kCurrencyScale + fraction;
    return Currency{number.negative ? -scaled : scaled};
}

std::optional<double> ToNumber(const DecimalText& number)
{
    // The zeros at both ends give std::from_chars digits on each side of the point: ",5" becomes
    // "0.50" and "5," becomes "05.0". They do not change the value. from_chars expects the point
    // whatever the locale.
    std::string plain = "0";
    plain.append(number.whole).append(".").append(number.decimals).append("0");
    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value))
        return std::nullopt;
    return number.negative ? -value : value;
}

std::optional<Currency> ParseAmount(std::string_view text)
{
    const auto number = ParseDecimal(text);
    return number ? ToAmount(*number) : std::nullopt;
}

std::optional<double> ParseNumber(std::string_view text)
{
    const auto number = ParseDecimal(text);
    return number ? ToNumber(*number) : std::nullopt;
}

int ExpandTwoDigitYear(int year, int currentYear)
{
    // With 2025 the window starts at 1975 and the century is 1900: 80 gives 1980 and stays, while
    // 74 gives 1974, lies before the window and moves to 2074.
    const int centuryBase = currentYear - kCenturyWindow;
    year += centuryBase / 100 * 100;
    if (year < centuryBase)
        year += 100;
    return year;
}

std::optional<DateTime> ParseDate(std::string_view text, DateForm form)
{
    size_t pos = 0;
    SkipOuterBlanks(text, pos, form);
    const auto date = ScanDate(text, pos, form);
    // Runs even after a failed scan, which is harmless because the test below looks at the result
    // first.
    SkipOuterBlanks(text, pos, form);
    if (!date || pos != text.size())
        return std::nullopt;
    return date;
}

std::optional<DateTime> ParseTime(std::string_view text, DateForm form)
{
    size_t pos = 0;
    SkipOuterBlanks(text, pos, form);
    const auto time = ScanTime(text, pos);
    SkipOuterBlanks(text, pos, form);
    if (!time || pos != text.size())
        return std::nullopt;
    return time;
}

std::optional<DateTime> ParseDateTime(std::string_view text, DateForm form)
{
    size_t pos = 0;
    SkipOuterBlanks(text, pos, form);
    auto result = ScanDate(text, pos, form);
    if (!result)
        return std::nullopt;
    // Remembers where the date ended, so that the code below can tell whether a blank was passed.
    const size_t afterDate = pos;
    if (form == DateForm::Workstation) {
        SkipBlanks(text, pos);
        // Blanks alone after the date still mean a date at 00:00 in this form. In the four-digit
        // form a trailing blank goes on to ScanTime, finds no digit and fails, and so does a
        // second blank.
        if (pos == text.size())
            return result;
    } else {
        if (pos == text.size())
            return result;
        if (text[pos] == kBlank)
            ++pos; // one blank, and a time must follow it
    }
    // Stops texts that run on directly after the year, such as "01/02/09:30".
    if (pos == afterDate)
        return std::nullopt; // a time must be set off by a blank
    const auto time = ScanTime(text, pos);
    SkipOuterBlanks(text, pos, form);
    if (!time || pos != text.size())
        return std::nullopt;
    // ScanTime returns its parts on 30/12/1899, so they are copied one by one and the scanned date
    // is kept.
    result->hour = time->hour;
    result->minute = time->minute;
    result->second = time->second;
    return result;
}

std::string RearrangeDate(std::string_view yearFirst)
{
    // Positions count from 1, as Copy expects: "2009-09-04" gives "04", "09" and "2009". Nothing
    // is checked here; a malformed text yields a malformed date, left for the parser to refuse.
    constexpr size_t kDayAt = 9, kMonthAt = 6, kYearAt = 1, kTwo = 2, kFour = 4;
    std::string out;
    out.append(Copy(yearFirst, kDayAt, kTwo)).append(1, kDateSeparator);
    out.append(Copy(yearFirst, kMonthAt, kTwo)).append(1, kDateSeparator);
    out.append(Copy(yearFirst, kYearAt, kFour));
    return out;
}

std::string RearrangeDateTime(std::string_view yearFirst)
{
    // A text without a time leaves a trailing blank after the date, which the workstation's form
    // of ParseDate and ParseDateTime accepts.
    constexpr size_t kTimeAt = 12, kTimeLength = 8;
    return RearrangeDate(yearFirst) + kBlank + std::string(Copy(yearFirst, kTimeAt, kTimeLength));
}

std::string FormatAmount(Currency amount)
{
    const bool negative = amount.scaled < 0;
    // Taken unsigned so that the smallest int64_t, which cannot be negated, still gets its
    // magnitude. The sign is kept apart, so -5000 is written "-0,5" although its whole part is 0.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(amount.scaled) : amount.scaled;
    const uint64_t scale = kCurrencyScale;
    std::string text = (negative ? "-" : "") + std::to_string(magnitude / scale);
    const uint64_t fraction = magnitude % scale;
    if (fraction != 0) {
        // Adding the scale keeps the leading zeros of the fraction: for 120250 the rest is 250,
        // 10250 loses its first digit and leaves "0250", and trimming gives "025", so the text is
        // "12,025".
        std::string digits = std::to_string(fraction + scale).substr(1);
        while (!digits.empty() && digits.back() == '0')
            digits.pop_back();
        text += kDecimalSeparator + digits;
    }
    return text;
}

std::string FormatYearMonthDay(const DateTime& when)
{
    return Padded(when.year, 4) + Padded(when.month, 2) + Padded(when.day, 2);
}

std::string FormatDayMonthYear(const DateTime& when)
{
    return Padded(when.day, 2) + kDateSeparator + Padded(when.month, 2) + kDateSeparator + Padded(when.year, 4);
}

std::string FormatDayMonthYearHourMinute(const DateTime& when)
{
    return FormatDayMonthYear(when) + kBlank + Padded(when.hour, 2) + kTimeSeparator + Padded(when.minute, 2);
}

std::string FormatTimeOfDay(const DateTime& when)
{
    return Padded(when.hour, 2) + kTimeSeparator + Padded(when.minute, 2) + kTimeSeparator + Padded(when.second, 2);
}

namespace
{

// The value read, or a ConversionError: "<name>: \"<text>\" <what>".
template <typename T>
T ValueOrFail(std::optional<T> value, std::string_view name, std::string_view text, const char* what)
{
    if (!value) {
        std::string message;
        // The text goes through QuoteServiceText, so control bytes in it are escaped and a very
        // long one is cut in the message.
        message.append(name).append(": ").append(QuoteServiceText(text)).append(" ").append(what);
        throw ConversionError(message);
    }
    return *value;
}

} // namespace

int32_t StrictInteger(std::string_view name, std::string_view text)
{
    return ValueOrFail(ParseInteger(text), name, text, "is not a whole number");
}

Currency StrictAmount(std::string_view name, std::string_view text)
{
    return ValueOrFail(ParseAmount(text), name, text, "is not an amount");
}

double StrictNumber(std::string_view name, std::string_view text)
{
    return ValueOrFail(ParseNumber(text), name, text, "is not a number");
}

DateTime StrictDate(std::string_view name, std::string_view text)
{
    return ValueOrFail(ParseDate(text), name, text, "is not a date");
}

DateTime StrictDateTime(std::string_view name, std::string_view text)
{
    return ValueOrFail(ParseDateTime(text), name, text, "is not a date and time");
}

} // namespace vantrel::regional
