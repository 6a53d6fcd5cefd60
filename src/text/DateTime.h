#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vantrel
{

// A calendar date and time of day, as the desk database and the workstation keep them.
// The zero date of the date-time type is 30 December 1899 (the value a bare time of day sits on).
struct DateTime
{
    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int fraction = 0; // ten-thousandths of a second, as Firebird stores them

    static DateTime Date(int y, int m, int d) { return DateTime{y, m, d, 0, 0, 0, 0}; }
    static DateTime TimeOfDay(int h, int mi, int s) { return DateTime{1899, 12, 30, h, mi, s, 0}; }

    DateTime datePart() const { return Date(year, month, day); }
    bool isValid() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// Days since 17 November 1858 (Firebird's day zero), and back.
int64_t ToModifiedJulianDay(int year, int month, int day);
void FromModifiedJulianDay(int64_t mjd, int& year, int& month, int& day);

// The workstation's clock. Tests replace it with a fixed or stepping clock.
DateTime Now();

class ScopedClock
{
public:
    explicit ScopedClock(std::function<DateTime()> clock);
    explicit ScopedClock(DateTime fixed);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::function<DateTime()> previous_;
};

} // namespace vantrel
