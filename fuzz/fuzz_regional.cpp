// The regional grammar: whole numbers, amounts, numbers, dates, times and the rearranged
// year-first texts. Nothing may crash; whole numbers must match a plain reference; each strict
// form must agree with its reporting form; what parses must be valid and survive formatting and
// parsing again; what the four-digit-year date form reads the workstation's form must read alike.
//
// Input: the text to convert, followed by trailer bytes taken from the end (the workstation's
// current year, an amount and a date-time to format), so seed files are readable values.

#include "text/DateTime.h"
#include "text/Regional.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

using namespace vantrel;
using namespace vantrel::regional;

namespace
{

constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;
// A year window reaching below year 1 is not one a workstation can have.
constexpr int kFirstCurrentYear = 100;
constexpr int kCenturyWindow = 50;
constexpr int64_t kAmountScale = kCurrencyScale;
constexpr int64_t kLargestAmount = kMaxAmountWhole * kAmountScale + (kAmountScale - 1);
constexpr std::size_t kRearrangedDateLength = 10;     // dd/mm/yyyy
constexpr std::size_t kRearrangedDateTimeLength = 19; // dd/mm/yyyy hh:mm:ss

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz_regional: %s\n", what);
    std::abort();
}

void Check(bool condition, const char* what)
{
    if (!condition) {
        Fail(what);
    }
}

std::string Padded(int value, int digits)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
    return buffer;
}

// Plain reference: optional sign, one or more digits, nothing else, within 64 bits.
std::optional<int64_t> ReferenceInteger64(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    while (text.size() > 1 && text.front() == '0') {
        text.remove_prefix(1);
    }
    constexpr std::size_t kMaxDigits = 19;
    if (text.size() > kMaxDigits) {
        return std::nullopt;
    }
    __int128 value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
    }
    value = negative ? -value : value;
    if (value < std::numeric_limits<int64_t>::min() || value > std::numeric_limits<int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int64_t>(value);
}

std::optional<int32_t> ReferenceInteger(std::string_view text)
{
    const auto value = ReferenceInteger64(text);
    if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(*value);
}

// A strict form agrees with its reporting form: the same value where that reads one, a
// ConversionError where it reads nothing.
template <typename T, typename StrictForm>
void CheckStrict(const std::optional<T>& value, StrictForm strict, const char* what)
{
    try {
        const T strictValue = strict();
        Check(value && strictValue == *value, what);
    } catch (const ConversionError&) {
        Check(!value, what);
    }
}

void CheckInteger(std::string_view text)
{
    const auto value = ParseInteger(text);
    Check(value == ReferenceInteger(text), "ParseInteger differs from the reference");
    Check(ParseInteger64(text) == ReferenceInteger64(text), "ParseInteger64 differs from the reference");
    CheckStrict(
        value, [&] { return StrictInteger("COLUMN", text); }, "StrictInteger disagrees with ParseInteger");
}

bool AmountFormatsBack(const Currency& amount)
{
    const std::string text = FormatAmount(amount);
    const auto again = ParseAmount(text);
    return again && *again == amount;
}

void CheckAmount(std::string_view text)
{
    const auto amount = ParseAmount(text);
    const auto number = ParseNumber(text);
    CheckStrict(
        amount, [&] { return StrictAmount("COLUMN", text); }, "StrictAmount disagrees with ParseAmount");
    CheckStrict(
        number, [&] { return StrictNumber("COLUMN", text); }, "StrictNumber disagrees with ParseNumber");
    if (!amount) {
        return;
    }
    // Both read the same grammar; the amount is the number kept to 4 decimals.
    Check(number.has_value(), "ParseNumber rejects a text ParseAmount reads");
    const double scaled = *number * static_cast<double>(kAmountScale);
    const double difference = std::fabs(scaled - static_cast<double>(amount->scaled));
    Check(difference <= 0.5 + 1e-12 * std::fabs(scaled) + 1e-9, "ParseAmount and ParseNumber disagree");
    // Rounding at the fifth decimal can carry the largest whole part one past what ParseAmount
    // reads ("922337203685476,99995"); that one edge is left out of the round trip.
    if (amount->scaled > kLargestAmount || amount->scaled < -kLargestAmount) {
        return;
    }
    Check(AmountFormatsBack(*amount), "a parsed amount does not survive formatting and parsing");
}

void CheckDate(std::string_view text, int currentYear)
{
    const auto date = ParseDate(text);
    const auto dateTime = ParseDateTime(text);
    CheckStrict(
        date, [&] { return StrictDate("COLUMN", text); }, "StrictDate disagrees with ParseDate");
    CheckStrict(
        dateTime, [&] { return StrictDateTime("COLUMN", text); }, "StrictDateTime disagrees with ParseDateTime");
    // The four-digit-year form is a narrower writing of the same grammar.
    const auto fourDigitDate = ParseDate(text, DateForm::FourDigitYear);
    const auto fourDigitDateTime = ParseDateTime(text, DateForm::FourDigitYear);
    Check(!fourDigitDate || fourDigitDate == date, "the four-digit-year date differs from the workstation's");
    Check(!fourDigitDateTime || fourDigitDateTime == dateTime,
          "the four-digit-year date and time differs from the workstation's");
    Check(!fourDigitDate || fourDigitDateTime == fourDigitDate, "the four-digit-year forms disagree on a bare date");
    if (date) {
        Check(date->isValid(), "ParseDate gave an invalid date");
        Check(*date == date->datePart(), "ParseDate gave a time of day");
        Check(dateTime && *dateTime == *date, "ParseDateTime differs from ParseDate on a bare date");
        Check(ParseDate(FormatDayMonthYear(*date)) == date, "a parsed date does not survive formatting");
        // A year of one or two digits lands in the hundred years from 50 before the current one.
        const std::size_t lastSlash = text.rfind('/');
        std::size_t yearDigits = 0;
        for (std::size_t i = lastSlash + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            ++yearDigits;
        }
        if (yearDigits <= 2) {
            Check(date->year >= currentYear - kCenturyWindow && date->year < currentYear + kCenturyWindow,
                  "a two-digit year outside the window");
        }
    }
    if (dateTime) {
        Check(dateTime->isValid(), "ParseDateTime gave an invalid date and time");
        Check(ParseDate(FormatDayMonthYear(*dateTime)) == dateTime->datePart(), "date part does not survive");
    }
}

void CheckTime(std::string_view text)
{
    const auto time = ParseTime(text);
    const auto fourDigitTime = ParseTime(text, DateForm::FourDigitYear);
    Check(!fourDigitTime || fourDigitTime == time, "the four-digit-year time differs from the workstation's");
    if (!time) {
        return;
    }
    Check(time->isValid(), "ParseTime gave an invalid time");
    Check(time->datePart() == DateTime{}.datePart(), "ParseTime left 30 December 1899");
    const std::string again = Padded(time->hour, 2) + ":" + Padded(time->minute, 2) + ":" + Padded(time->second, 2);
    Check(ParseTime(again) == time, "a parsed time does not survive formatting");
}

void CheckRearranged(std::string_view text)
{
    Check(RearrangeDate(text).size() <= kRearrangedDateLength, "RearrangeDate too long");
    Check(RearrangeDateTime(text).size() <= kRearrangedDateTimeLength, "RearrangeDateTime too long");
}

// A valid date and time written year first, as the service does, comes back through the
// rearrangement and the regional parser unchanged.
void CheckYearFirst(const DateTime& when)
{
    if (!when.isValid() || when.year < 1000) {
        return;
    }
    const std::string date = Padded(when.year, 4) + "-" + Padded(when.month, 2) + "-" + Padded(when.day, 2);
    const std::string time = Padded(when.hour, 2) + ":" + Padded(when.minute, 2) + ":" + Padded(when.second, 2);
    Check(ParseDate(RearrangeDate(date)) == when.datePart(), "a year-first date does not come back");
    DateTime expected = when;
    expected.fraction = 0;
    Check(ParseDateTime(RearrangeDateTime(date + " " + time)) == expected, "a year-first date-time does not come back");
    Check(ParseDateTime(RearrangeDateTime(date)) == when.datePart(),
          "a year-first date without time does not come back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const int currentYear = provider.ConsumeIntegralInRange<int>(kFirstCurrentYear, kLastYear);
    const auto amountBits = provider.ConsumeIntegral<int64_t>();
    DateTime when;
    when.year = provider.ConsumeIntegralInRange<int>(kFirstYear, kLastYear);
    when.month = provider.ConsumeIntegralInRange<int>(1, 12);
    when.day = provider.ConsumeIntegralInRange<int>(1, 31);
    when.hour = provider.ConsumeIntegralInRange<int>(0, 23);
    when.minute = provider.ConsumeIntegralInRange<int>(0, 59);
    when.second = provider.ConsumeIntegralInRange<int>(0, 59);
    const std::string text = provider.ConsumeRemainingBytesAsString();

    const ScopedClock clock(DateTime{currentYear, 6, 15, 12, 0, 0, 0});

    CheckInteger(text);
    CheckAmount(text);
    CheckDate(text, currentYear);
    CheckTime(text);
    CheckRearranged(text);
    CheckYearFirst(when);

    // Any amount the import can hold is written as text and read back unchanged.
    const int64_t scaled = amountBits % (kLargestAmount + 1);
    Check(AmountFormatsBack(Currency{scaled}), "a formatted amount does not read back");
    return 0;
}
