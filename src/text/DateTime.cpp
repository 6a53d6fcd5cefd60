/*
 * Supplies the current local time and converts calendar dates to and from a Modified Julian Day
 * count. Now() asks a replaceable clock held in one process-wide slot and falls back to the system
 * clock while that slot is empty. ScopedClock fills the slot and puts the earlier clock back on
 * destruction, so nested scopes must end in reverse order of creation.
 */
#include "text/DateTime.h"

#include <chrono>
#include <ctime>

namespace vantrel
{

namespace
{
std::function<DateTime()>& Clock()
{
    static std::function<DateTime()> clock;
    return clock;
}

DateTime SystemNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // Milliseconds times ten: fraction counts tenths of a millisecond, 0 to 9990 here, within the
    // 9999 isValid() allows.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return DateTime{local.tm_year + 1900, local.tm_mon + 1,         local.tm_mday, local.tm_hour, local.tm_min,
                    local.tm_sec,         static_cast<int>(ms) * 10};
}
} // namespace

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool DateTime::isValid() const
{
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
           hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && fraction >= 0 &&
           fraction < 10000;
}

int64_t ToModifiedJulianDay(int year, int month, int day)
{
    // Days from civil (Howard Hinnant's algorithm), shifted to 1858-11-17.
    const int64_t y = month <= 2 ? year - 1 : year;
    // Subtracting 399 makes the truncating division round down: year -1 gives -400 / 400 = -1.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Months count from March = 0, which puts the leap day last; 1858-11-17 gives mp 8, doy 261
    // and a result of 0.
    const int64_t mp = (month + 9) % 12;
    const int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t unixDays = era * 146097 + doe - 719468;
    return unixDays + 40587;
}

void FromModifiedJulianDay(int64_t mjd, int& year, int& month, int& day)
{
    const int64_t z = mjd - 40587 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a March-based year, so they belong to the next calendar year.
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

DateTime Now()
{
    return Clock() ? Clock()() : SystemNow();
}

ScopedClock::ScopedClock(std::function<DateTime()> clock) : previous_(Clock())
{
    Clock() = std::move(clock);
}

ScopedClock::ScopedClock(DateTime fixed) : ScopedClock([fixed] { return fixed; }) {}

ScopedClock::~ScopedClock()
{
    Clock() = std::move(previous_);
}

} // namespace vantrel
