/*
 * Converts between time values, which are milliseconds from 1 January 1970 UTC, and calendar
 * fields, and writes and parses date texts. SplitTimeValue takes a time value apart, MakeDayNumber
 * and MakeTime put one together, and MakeTimeValue uses all three to replace single fields. Local
 * time comes in through ConvertLocalTime. MakeTimeValue and the parsers finish with TimeClip,
 * which turns a value out of range into NaN. Months count from 0 and dates from 1. Callers see no
 * year 0: the year before 1 is -1, while the arithmetic inside uses astronomical years, where it
 * is 0.
 */
#include "script/DateArithmetic.h"

#include <cmath>

#include "platform/Clock.h"
#include "script/ScriptLiterals.h"

namespace script {
namespace {

constexpr int32_t kMonthStarts[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// These short names serve the writer and the parser alike, so ParseTextDate can read what
// FormatDateString writes. Their order gives the weekday and month numbers.
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kLongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

// Division in C++ rounds toward zero; this rounds down. FloorDiv(-1, 1000) is -1, so an instant
// just before 1970 falls in the second, or the day, before it.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Day number of January 1 of an astronomical year.
double DayFromAstronomicalYear(double y) {
    // 365 days a year plus the leap days since 1970, by the rules for 4, 100 and 400 years. For
    // 1973 that is 1095 + 1 - 0 + 0 = 1096, the one being 29 February 1972.
    return 365.0 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) +
           std::floor((y - 1601) / 400);
}

// The cast needs a finite value that fits 64 bits; ConvertLocalTime tests the range before it
// calls this.
double LocalOffsetMs(double utc) {
    const int64_t seconds = FloorDiv(static_cast<int64_t>(utc), 1000);
    return platform::LocalUtcOffsetSeconds(seconds) * kMsPerSecond;
}

// Stops at the first failed append, so on false `out` may hold part of the text.
bool AppendAscii(core::WideString& out, const char* text) {
    while (*text) {
        const char16_t unit = static_cast<unsigned char>(*text++);
        if (!out.AppendUnits(1, &unit)) return false;
    }
    return true;
}

// Writes the last two digits of a value that must not be negative: 7 gives "07".
bool AppendTwoDigits(core::WideString& out, int32_t value) {
    const char16_t units[2] = {char16_t(u'0' + value / 10 % 10), char16_t(u'0' + value % 10)};
    return out.AppendUnits(2, units);
}

// A cursor over UTF-16 text for the parsers.
struct Reader {
    // Not owned, and no terminator is needed, because the methods test `length` before they read a
    // unit.
    const char16_t* text;
    uint32_t length;
    uint32_t pos = 0;

    bool AtEnd() const { return pos >= length; }
    // The 0 at the end matches none of the units the parsers ask Take for, so Take fails there
    // without a test of its own.
    char16_t Peek() const { return AtEnd() ? 0 : text[pos]; }
    void SkipBlanks() {
        while (!AtEnd() && (text[pos] == u' ' || text[pos] == u'\t')) ++pos;
    }
    bool IsDigit() const { return !AtEnd() && text[pos] >= u'0' && text[pos] <= u'9'; }
    bool Take(char16_t unit) {
        if (Peek() != unit) return false;
        ++pos;
        return true;
    }
    // A run of digits into `value`; false for no digit or a run too long
    // for 31 bits.
    bool Number(int32_t& value, uint32_t* digits = nullptr) {
        if (!IsDigit()) return false;
        int64_t v = 0;
        uint32_t n = 0;
        // The limit is tested within the loop, so a long run cannot overflow v. After such a
        // failure `pos` has already moved. The digit count includes leading zeros: "0130" gives
        // 130 with 4 digits.
        while (IsDigit()) {
            v = v * 10 + (text[pos++] - u'0');
            ++n;
            if (v > INT32_MAX) return false;
        }
        value = static_cast<int32_t>(v);
        if (digits) *digits = n;
        return true;
    }
    // Matches `word` ignoring ASCII case; a whole word unless `prefix`.
    bool Word(const char* word, bool prefix) {
        // `pos` moves only after a full match, so after a miss another word can be tried at the
        // same place.
        uint32_t i = 0;
        for (; word[i]; ++i) {
            if (pos + i >= length) return false;
            char16_t c = text[pos + i];
            if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
            char16_t w = static_cast<unsigned char>(word[i]);
            if (w >= 'A' && w <= 'Z') w = char16_t(w + 32);
            if (c != w) return false;
        }
        if (!prefix && pos + i < length) {
            const char16_t next = text[pos + i];
            if ((next >= u'a' && next <= u'z') || (next >= u'A' && next <= u'Z')) return false;
        }
        pos += i;
        return true;
    }
    bool SkipLetters() {
        while (!AtEnd() && ((text[pos] >= u'a' && text[pos] <= u'z') || (text[pos] >= u'A' && text[pos] <= u'Z')))
            ++pos;
        return true;
    }
};

// Three letters decide and the rest of the word is skipped, so "Mon" and "Monday" both give 1 from
// the day names. The result is the index in the list, or -1.
int32_t ReadName(Reader& r, const char* const* names, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (r.Word(names[i], true)) {
            r.SkipLetters();
            return i;
        }
    }
    return -1;
}

}  // namespace

// Expects an astronomical year, as both callers in this file pass: the year -1 of a date is 0
// here, and a leap year.
bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int32_t DaysBeforeMonth(int32_t month, bool leap) {
    if (month < 0 || month > 11) return 0;
    // The leap day counts from March on, which is month 2.
    return kMonthStarts[month] + (leap && month >= 2 ? 1 : 0);
}

// fmod keeps the sign of its first operand; the correction maps -1 and 12 to 11, which turns month
// -1 into December.
double PositiveRemainder(double a, double b) {
    double r = std::fmod(a, b);
    if (r < 0) r += b;
    return r;
}

double DayNumber(double t) { return std::floor(t / kMsPerDay); }

// A null pointer gives false, just as NaN does.
bool IsNotNaN(const double* value) { return value && !IsNaN(*value); }

// Fields are summed without a range test, so 90 minutes simply count as an hour and a half.
double MakeTime(double hours, double minutes, double seconds, double milliseconds) {
    return hours * kMsPerHour + minutes * kMsPerMinute + seconds * kMsPerSecond + milliseconds;
}

double DayFromYear(double year) { return DayFromAstronomicalYear(year < 0 ? year + 1 : year); }

// The day number for a 0-based month and a 1-based date. Fields outside their range carry over:
// month 13 of 2024 is February 2025, and month -1 is December of the year before. On overflow the
// result is 0 and means nothing, so test the flag first.
int32_t MakeDayNumber(double month, bool& overflow, double year, double date) {
    overflow = false;
    if (!std::isfinite(month) || !std::isfinite(year) || !std::isfinite(date)) {
        overflow = true;
        return 0;
    }
    month = std::trunc(month);
    year = std::trunc(year);
    date = std::trunc(date);
    // From here on the year is astronomical. This must come before the month carry, which could
    // otherwise step across the missing year 0.
    if (year < 0) year += 1;
    // The carry has to be taken before the next line reduces the month to 0 to 11.
    year += std::floor(month / 12);
    month = PositiveRemainder(month, 12);
    // Years this far out overflow whatever the month and date; checking here
    // keeps the leap test on an integer.
    if (std::fabs(year) > 400000.0 || std::fabs(date) > 2.0 * kMaxDayNumber) {
        overflow = true;
        return 0;
    }
    const int64_t y = static_cast<int64_t>(year);
    const double sum = DayFromAstronomicalYear(year) + DaysBeforeMonth(static_cast<int32_t>(month), IsLeapYear(y)) + date;
    // Tested on the double, before the cast to 32 bits.
    if (std::fabs(sum) >= kMaxDayNumber) {
        overflow = true;
        return 0;
    }
    // Dates start at 1, so one day comes off: 1 January 1970 gives 0 + 0 + 1 - 1 = 0.
    return static_cast<int32_t>(sum - 1);
}

// Each output pointer may be null when its field is not wanted. On false none of them has been
// written.
bool SplitTimeValue(double t, int32_t* milliseconds, int32_t* seconds, bool isUtc, int32_t* year, int32_t* month,
                    int32_t* date, int32_t* weekday, int32_t* hours, int32_t* minutes) {
    if (!isUtc) t = ConvertLocalTime(true, t);
    // Also catches the NaN that ConvertLocalTime gives for a value out of its range. The bound
    // keeps the cast below within 64 bits.
    if (!std::isfinite(t) || std::fabs(t) > 1e17) return false;
    const int64_t ms = static_cast<int64_t>(std::floor(t));
    const int64_t day = FloorDiv(ms, 86400000);
    // Lies between 0 and 86399999 before 1970 too: t = -1 gives day -1 and 86399999, or
    // 23:59:59.999.
    const int64_t inDay = ms - day * 86400000;
    if (milliseconds) *milliseconds = static_cast<int32_t>(inDay % 1000);
    if (seconds) *seconds = static_cast<int32_t>(inDay / 1000 % 60);
    if (minutes) *minutes = static_cast<int32_t>(inDay / 60000 % 60);
    if (hours) *hours = static_cast<int32_t>(inDay / 3600000);
    // Day 0 was a Thursday, number 4 with Sunday as 0. The added 7 brings the negative remainder
    // of early days back into range.
    if (weekday) *weekday = static_cast<int32_t>(((day + 4) % 7 + 7) % 7);

    // Counting from 1 January of year 1 lines the days up with the leap rule: 146097 days make 400
    // years, 36524 a century without its extra leap day, 1461 four years and 365 one.
    const int64_t n = day + kDaysFrom0001To1970;
    const int64_t q400 = FloorDiv(n, 146097);
    const int64_t r = n - q400 * 146097;
    const int64_t q100 = r / 36524;
    const int64_t r100 = r % 36524;
    const int64_t q4 = r100 / 1461;
    const int64_t r4 = r100 % 1461;
    const int64_t q1 = r4 / 365;
    int64_t y = 400 * q400 + 100 * q100 + 4 * q4 + q1;
    int64_t dayOfYear;
    // The last day of a 400-year or four-year cycle makes a quotient of 4. It is 31 December of a
    // leap year, day 365 counted from 0, and y already names that year. On 31 December 2000 q400
    // and q100 are both 4, so y is 1600 + 400 = 2000. Other days need the 1 added, as y counts
    // full years gone by.
    if (q100 == 4 || q1 == 4) {
        dayOfYear = 365;
    } else {
        dayOfYear = r4 % 365;
        ++y;
    }
    const int64_t leap = IsLeapYear(y) ? 1 : 0;
    // Days after February are moved up as if it had 30 days, which lets one linear formula find
    // the month. 1 March of a common year is day 59, becomes 61, and (61 * 12 + 6) / 367 is 2. 31
    // January is day 30 and gives 366 / 367, which is 0.
    const int64_t adjusted = dayOfYear < 59 + leap ? dayOfYear : dayOfYear + 2 - leap;
    const int32_t m = static_cast<int32_t>((adjusted * 12 + 6) / 367);
    if (month) *month = m;
    if (date) *date = static_cast<int32_t>(dayOfYear - DaysBeforeMonth(m, leap != 0) + 1);
    // Back from astronomical years: 0 becomes -1.
    if (year) *year = static_cast<int32_t>(y < 1 ? y - 1 : y);
    return true;
}

// Replaces the fields whose pointers are set and keeps the others from the old value of t. The
// fields are read as UTC or local time according to `isUtc`, and t becomes NaN when no valid time
// comes out.
void MakeTimeValue(double& t, bool isUtc, const double* year, const double* month, const double* date,
                   const double* hours, const double* minutes, const double* seconds, const double* milliseconds) {
    int32_t f[7] = {};
    // Fails when t is NaN. The call can then still succeed, but only if all seven fields are
    // given.
    const bool split = SplitTimeValue(t, &f[6], &f[5], isUtc, &f[0], &f[1], &f[2], nullptr, &f[3], &f[4]);
    // Has to keep the order in which f was filled: year, month, date, hours, minutes, seconds,
    // milliseconds.
    const double* given[7] = {year, month, date, hours, minutes, seconds, milliseconds};
    double v[7];
    for (int i = 0; i < 7; ++i) {
        if (given[i]) {
            v[i] = *given[i];
        } else if (split) {
            v[i] = f[i];
        } else {
            t = NotANumber();
            return;
        }
        if (!std::isfinite(v[i])) {
            t = NotANumber();
            return;
        }
    }
    bool overflow = false;
    const int32_t day = MakeDayNumber(v[1], overflow, v[0], v[2]);
    if (overflow) {
        t = NotANumber();
        return;
    }
    // Fractions of the fields are dropped first. Time fields past their range carry into the day,
    // so hour 25 is one o'clock on the next day.
    double value = day * kMsPerDay + MakeTime(std::trunc(v[3]), std::trunc(v[4]), std::trunc(v[5]), std::trunc(v[6]));
    // Local fields are turned into UTC before the range test, which applies to the UTC value.
    if (!isUtc) value = ConvertLocalTime(false, value);
    t = TimeClip(value);
}

// The limit itself is already out of range. Rounding goes down, so -0.5 becomes -1.
double TimeClip(double x) {
    if (!std::isfinite(x) || std::fabs(x) >= kMaxTimeValue) return NotANumber();
    return std::floor(x);
}

double ConvertLocalTime(bool toLocal, double t) {
    // A margin of two days past the valid range leaves room for any offset.
    if (!std::isfinite(t) || std::fabs(t) >= kMaxTimeValue + 2 * kMsPerDay) return NotANumber();
    t = std::floor(t);
    if (toLocal) return t + LocalOffsetMs(t);
    // The UTC instant u with u + offset(u) == t: step until the offset
    // settles (at most a few steps; in a skipped hour the last step holds).
    double u = t - LocalOffsetMs(t);
    // The first guess uses the offset at t read as if it were UTC, which can be wrong near a clock
    // change. With a steady offset of one hour, t = 7200000 gives u = 3600000, and the first step
    // finds the same value and stops.
    for (int i = 0; i < 4; ++i) {
        const double next = t - LocalOffsetMs(u);
        if (next == u) break;
        u = next;
    }
    return u;
}

// Style 0 puts the year last, as in "Thu Jan 1 01:00:00 UTC+0100 1970"; the other style gives
// "Thu, 1 Jan 1970 00:00:00 UTC". Month and weekday index the name tables, so they must be in
// range, as SplitTimeValue delivers them.
bool FormatDateString(core::WideString& out, int32_t year, int32_t month, int32_t date, int32_t weekday,
                      int32_t hours, int32_t minutes, int32_t seconds, int32_t offsetMinutes, bool isUtc,
                      bool withDate, bool withTime, int32_t style) {
    bool ok = true;
    if (withDate) {
        ok = ok && AppendAscii(out, kDayNames[weekday]);
        if (style == 0) {
            ok = ok && AppendAscii(out, " ") && AppendAscii(out, kMonthNames[month]) && AppendAscii(out, " ") &&
                 out.AppendSigned(date);
        } else {
            ok = ok && AppendAscii(out, ", ") && out.AppendSigned(date) && AppendAscii(out, " ") &&
                 AppendAscii(out, kMonthNames[month]) && AppendAscii(out, " ") && out.AppendSigned(year);
        }
        if (withTime) ok = ok && AppendAscii(out, " ");
    }
    if (withTime) {
        ok = ok && AppendTwoDigits(out, hours) && AppendAscii(out, ":") && AppendTwoDigits(out, minutes) &&
             AppendAscii(out, ":") && AppendTwoDigits(out, seconds);
        if (isUtc || style == 0) ok = ok && AppendAscii(out, " UTC");
        if (style == 0 && !isUtc) {
            // The sign is taken off before the split into hours and minutes: -90 gives "-0130".
            const int32_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
            ok = ok && AppendAscii(out, offsetMinutes < 0 ? "-" : "+") && AppendTwoDigits(out, magnitude / 60) &&
                 AppendTwoDigits(out, magnitude % 60);
        }
    }
    if (withDate && style == 0) ok = ok && AppendAscii(out, " ") && out.AppendSigned(year);
    return ok;
}

bool FormatLocaleDateTime(core::WideString& out, int32_t year, int32_t month, int32_t date, int32_t weekday,
                          int32_t hours, int32_t minutes, int32_t seconds, bool isUtc, bool withDate, bool withTime) {
    bool ok = true;
    if (withDate) {
        ok = AppendAscii(out, kLongDayNames[weekday]) && AppendAscii(out, ", ") &&
             AppendAscii(out, kLongMonthNames[month]) && AppendAscii(out, " ") && out.AppendSigned(date) &&
             AppendAscii(out, ", ") && out.AppendSigned(year);
        if (withTime) ok = ok && AppendAscii(out, " ");
    }
    if (withTime) {
        // The 12-hour clock has no 0: hours 0 and 12 both show 12, and 13 shows 1.
        const int32_t twelve = hours % 12 == 0 ? 12 : hours % 12;
        ok = ok && out.AppendSigned(twelve) && AppendAscii(out, ":") && AppendTwoDigits(out, minutes) &&
             AppendAscii(out, ":") && AppendTwoDigits(out, seconds) && AppendAscii(out, hours < 12 ? " AM" : " PM");
    }
    if (isUtc) ok = ok && AppendAscii(out, " UTC");
    return ok;
}

bool DateToString(core::WideString& out, double t, bool isUtc, bool withDate, bool withTime, int32_t style) {
    out = core::WideString();
    int32_t year, month, date, weekday, hours, minutes, seconds;
    // An invalid time is written as "NaN", and that counts as success; false means that an append
    // failed.
    if (!SplitTimeValue(t, nullptr, &seconds, isUtc, &year, &month, &date, &weekday, &hours, &minutes))
        return AppendAscii(out, "NaN");
    // ConvertLocalTime rounds t down before it adds the offset, so the same rounding here leaves
    // the bare offset.
    const int32_t offsetMinutes = static_cast<int32_t>((ConvertLocalTime(true, t) - std::floor(t)) / kMsPerMinute);
    if (style == 2)
        return FormatLocaleDateTime(out, year, month, date, weekday, hours, minutes, seconds, isUtc, withDate,
                                    withTime);
    return FormatDateString(out, year, month, date, weekday, hours, minutes, seconds, offsetMinutes, isUtc, withDate,
                            withTime, style);
}

// Reads the two orders that FormatDateString writes, or a time alone. The comma after the weekday
// tells them apart: with it the year stands before the time, without it the year comes last.
bool ParseTextDate(const char16_t* text, uint32_t length, double& t) {
    Reader r{text, length};
    r.SkipBlanks();
    bool hasDate = false, styleOne = false;
    int32_t month = 0, date = 0, year = 0;
    // A digit at the start means a time without a date; day 0 is used for it, 1 January 1970.
    if (!r.IsDigit()) {
        // The weekday has to be a name from the list but is not compared with the date.
        if (ReadName(r, kDayNames, 7) < 0) return false;
        hasDate = true;
        r.SkipBlanks();
        if (r.Take(u',')) {
            styleOne = true;
            r.SkipBlanks();
            if (!r.Number(date)) return false;
            r.SkipBlanks();
            if ((month = ReadName(r, kMonthNames, 12)) < 0) return false;
            r.SkipBlanks();
            const bool negative = r.Take(u'-');
            if (!r.Number(year)) return false;
            if (negative) year = -year;
        } else {
            if ((month = ReadName(r, kMonthNames, 12)) < 0) return false;
            r.SkipBlanks();
            if (!r.Number(date)) return false;
        }
        r.SkipBlanks();
    }
    double time = 0;
    double offset = 0;
    if (!r.AtEnd()) {
        int32_t h, m, s;
        if (!r.Number(h) || !r.Take(u':') || !r.Number(m) || !r.Take(u':') || !r.Number(s)) return false;
        r.SkipBlanks();
        if (!r.Word("UTC", true)) return false;
        time = MakeTime(h, m, s, 0);
        if (!styleOne) {
            const bool plus = r.Take(u'+');
            const bool minus = !plus && r.Take(u'-');
            if (plus || minus) {
                int32_t hhmm;
                uint32_t digits = 0;
                // Four digits exactly, read as one number: "0530" is 530, and 30 + 5 * 60 gives
                // 330 minutes.
                if (!r.Number(hhmm, &digits) || digits != 4 || hhmm % 100 > 59) return false;
                offset = (hhmm % 100 + hhmm / 100 * 60) * kMsPerMinute;
                if (minus) offset = -offset;
            }
        }
        r.SkipBlanks();
    } else if (hasDate && !styleOne) {
        return false;  // the year follows the time in this order
    }
    if (hasDate && !styleOne) {
        const bool negative = r.Take(u'-');
        if (!r.Number(year)) return false;
        if (negative) year = -year;
        r.SkipBlanks();
    }
    if (!r.AtEnd()) return false;
    bool overflow = false;
    const int32_t day = hasDate ? MakeDayNumber(month, overflow, year, date) : 0;
    if (overflow) return false;
    // The time was read in the zone of the offset, so taking the offset off gives UTC: 01:00:00
    // UTC+0100 is 0 on day 0.
    t = TimeClip(time + day * kMsPerDay - offset);
    // On false t may already hold NaN, so use it only after true.
    return !IsNaN(t);
}

bool ParseNumericDate(const char16_t* text, uint32_t length, double& t) {
    // Counts the whole text, blanks included: "01/01/1970" has ten units and passes.
    if (length <= 9) return false;
    Reader r{text, length};
    r.SkipBlanks();
    int32_t first, second, year;
    if (!r.Number(first) || !r.Take(u'/') || !r.Number(second) || !r.Take(u'/') || !r.Number(year)) return false;
    int32_t month = first, day = second;
    // The month comes first unless that number cannot be a month: "03/04/2024" is 4 March, and
    // "25/12/2024" is 25 December.
    if (first >= 13 && first <= 31 && second <= 12) {
        month = second;
        day = first;
    }
    // The day is not checked against its month; 02/30/2024 runs on to 1 March through the day
    // number.
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1) return false;
    r.SkipBlanks();
    int32_t hours = 0, minutes = 0, seconds = 0;
    if (r.IsDigit()) {
        if (!r.Number(hours) || !r.Take(u':') || !r.Number(minutes)) return false;
        if (r.Take(u':') && !r.Number(seconds)) return false;
        r.SkipBlanks();
        if (r.Word("pm", false)) {
            // 12 pm stays 12, and hours already on the 24-hour clock are left alone.
            if (hours >= 1 && hours <= 11) hours += 12;
            r.SkipBlanks();
        }
    }
    if (!r.AtEnd()) return false;
    double time = 0;
    // A time out of range does not reject the date; the time stays 0, which is midnight.
    if (hours <= 23 && minutes < 60 && seconds <= 60) time = MakeTime(hours, minutes, seconds, 0);
    bool overflow = false;
    const int32_t dayNumber = MakeDayNumber(month - 1, overflow, year, day);
    if (overflow) return false;
    t = TimeClip(dayNumber * kMsPerDay + time);
    return !IsNaN(t);
}

// Reads year, month and day with an optional time after T, where seconds and their fraction may be
// missing. Blanks and zone marks are refused, and the result is UTC.
bool ParseIsoDate(const char16_t* text, uint32_t length, double& t) {
    Reader r{text, length};
    int32_t year, month, day, hours = 0, minutes = 0, seconds = 0;
    double fraction = 0;
    const bool negative = r.Take(u'-');
    if (!r.Number(year) || !r.Take(u'-') || !r.Number(month) || !r.Take(u'-') || !r.Number(day)) return false;
    if (negative) year = -year;
    if (r.Take(u'T')) {
        if (!r.Number(hours) || !r.Take(u':') || !r.Number(minutes)) return false;
        if (r.Take(u':')) {
            if (!r.Number(seconds)) return false;
            if (r.Take(u'.')) {
                if (!r.IsDigit()) return false;
                // The digits are worth 100, 10 and 1 milliseconds: ".25" gives 200 + 50 = 250.
                // Later digits add less than one millisecond and fall to the floor below.
                double scale = 100;
                while (r.IsDigit()) {
                    fraction += (r.text[r.pos++] - u'0') * scale;
                    scale /= 10;
                }
            }
        }
    }
    if (!r.AtEnd() || month < 1 || month > 12 || day < 1 || day > 31 || hours > 23 || minutes > 59 || seconds > 59)
        return false;
    bool overflow = false;
    const int32_t dayNumber = MakeDayNumber(month - 1, overflow, year, day);
    if (overflow) return false;
    t = TimeClip(dayNumber * kMsPerDay + MakeTime(hours, minutes, seconds, std::floor(fraction)));
    return !IsNaN(t);
}

// The two forms do not overlap: a text that starts with a digit needs a colon after that number in
// the first and a slash in the second. ISO texts are not tried here.
bool ParseDate(const char16_t* text, uint32_t length, double& t) {
    return ParseTextDate(text, length, t) || ParseNumericDate(text, length, t);
}

double GetCurrentTimeValue() {
    uint32_t days = 0, ms = 0;
    platform::GetUtcDayAndMillisecond(days, ms);
    return days * kMsPerDay + ms;
}

uint64_t UnixEpochFileTime() { return platform::kUnixEpochFileTime; }

double FileTimeDifferenceSeconds(uint64_t later, uint64_t earlier) {
    // File times count units of 100 nanoseconds, so 10000000 of them make one second. The smaller
    // is taken from the larger because an unsigned difference would wrap; the sign is put back
    // below.
    const double magnitude = static_cast<double>(later >= earlier ? later - earlier : earlier - later) * 1e-7;
    return later >= earlier ? magnitude : -magnitude;
}

// Compared rather than subtracted, as an unsigned 64-bit difference has no sign and may not fit
// the result.
int32_t CompareFileTimes(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

uint64_t CurrentFileTime() { return platform::GetSystemFileTime(); }

}  // namespace script
