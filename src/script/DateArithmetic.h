#pragma once
// Calendar arithmetic on time values: doubles holding milliseconds since
// 1970-01-01 00:00:00 UTC, valid up to a magnitude of 8.64e15; the invalid
// time value is NaN. Years are numbered without a year 0: year -1 is the
// year before year 1.
//
// NaN and infinities never reach an integer conversion: operations that
// meet them answer NaN, overflow or no fields.

#include <cstdint>

#include "core/WideString.h"

namespace script {

constexpr double kMsPerSecond = 1000.0;
constexpr double kMsPerMinute = 60000.0;
constexpr double kMsPerHour = 3600000.0;
constexpr double kMsPerDay = 86400000.0;
constexpr double kMaxTimeValue = 8.64e15;
constexpr double kMaxDayNumber = 104249840.0;
// Days between 0001-01-01 and 1970-01-01.
constexpr int64_t kDaysFrom0001To1970 = 719162;

// An astronomical year (0 is 1 BC) is a leap year.
bool IsLeapYear(int64_t year);
// Days before month 0-11, with the leap day in a leap year.
int32_t DaysBeforeMonth(int32_t month, bool leap);
// a mod b made non-negative (b > 0).
double PositiveRemainder(double a, double b);
// floor(t / 86400000).
double DayNumber(double t);
bool IsNotNaN(const double* value);

double MakeTime(double hours, double minutes, double seconds, double milliseconds);
// Day number of January 1 of `year` (no year 0).
double DayFromYear(double year);
// Day number since 1970-01-01 of year/month/date; month carries into the
// year by floor division. Sets `overflow` (and answers 0) when the
// magnitude reaches 104249840 or a field is not finite.
int32_t MakeDayNumber(double month, bool& overflow, double year, double date);

// Splits a time value into calendar fields (local time unless isUtc); each
// output may be null. False, with no field written, for a time value that
// is not finite.
bool SplitTimeValue(double t, int32_t* milliseconds, int32_t* seconds, bool isUtc, int32_t* year, int32_t* month,
                    int32_t* date, int32_t* weekday, int32_t* hours, int32_t* minutes);

// Builds `t` from the fields given; a null field is taken from the current
// `t` split (a NaN `t` then gives NaN). Non-finite fields and overflow
// give NaN.
void MakeTimeValue(double& t, bool isUtc, const double* year, const double* month, const double* date,
                   const double* hours, const double* minutes, const double* seconds, const double* milliseconds);

// NaN when |x| >= 8.64e15 or x is not finite; else floor(x).
double TimeClip(double x);

// UTC to local time (toLocal) or back through the process's time zone.
// Local to UTC settles by a fixed-point step. NaN for non-finite values.
double ConvertLocalTime(bool toLocal, double t);

// Styles: 0 "Thu Jan 1 00:00:00 UTC 1970" (a local value carries
// "UTC+hhmm" or "UTC-hhmm"), 1 "Thu, 1 Jan 1970 00:00:00 UTC" (" UTC" only
// for UTC values), 2 the long forms "Thursday, January 1, 1970" and
// "12:00:00 AM". "NaN" for an invalid time value. False when memory runs
// out.
bool DateToString(core::WideString& out, double t, bool isUtc, bool withDate, bool withTime, int32_t style);
bool FormatDateString(core::WideString& out, int32_t year, int32_t month, int32_t date, int32_t weekday,
                      int32_t hours, int32_t minutes, int32_t seconds, int32_t offsetMinutes, bool isUtc,
                      bool withDate, bool withTime, int32_t style);
bool FormatLocaleDateTime(core::WideString& out, int32_t year, int32_t month, int32_t date, int32_t weekday,
                          int32_t hours, int32_t minutes, int32_t seconds, bool isUtc, bool withDate, bool withTime);

// Reads the forms of styles 0 and 1 (names ignoring ASCII case).
bool ParseTextDate(const char16_t* text, uint32_t length, double& t);
// month/day/year [hours:minutes[:seconds]] [pm]; day/month/year when the
// first number lies in 13-31 and the second is at most 12. Taken as UTC.
bool ParseNumericDate(const char16_t* text, uint32_t length, double& t);
// year-month-day[Thours:minutes[:seconds[.fraction]]], taken as UTC.
bool ParseIsoDate(const char16_t* text, uint32_t length, double& t);
// ParseTextDate, then ParseNumericDate.
bool ParseDate(const char16_t* text, uint32_t length, double& t);

// The current time as a time value.
double GetCurrentTimeValue();

// File times: 100-ns units since 1601-01-01.
uint64_t UnixEpochFileTime();
double FileTimeDifferenceSeconds(uint64_t later, uint64_t earlier);
int32_t CompareFileTimes(uint64_t a, uint64_t b);
uint64_t CurrentFileTime();

}  // namespace script
