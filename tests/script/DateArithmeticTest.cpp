/*
 * Checks date arithmetic on time values, which are doubles counting milliseconds from the start of
 * 1970 in UTC. Small wrappers turn the pointer-based calls for splitting, building, printing and
 * parsing into plain values, and the round-trip tests feed the result of one direction into the
 * other, so an error in either shows up. Fixed tables pin the calendar edges, the accepted text
 * forms and the limits. Tests whose result depends on the time zone set TZ first, and the one that
 * reads the current time installs a fixed clock before asking.
 */
#include "script/DateArithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "platform/Clock.h"
#include "script/ScriptLiterals.h"
#include "script/ScriptTestSupport.h"
#include "support/ScratchFolder.h"

using namespace script;
using script_test::Plain;

namespace {

// Months count from 0 and weekdays from 0 for Sunday, so the start of 1970, a Thursday, has
// weekday 4. There is no year 0; -1 is 1 BC. The order of the members matters because the table of
// known values fills them by position.
struct Fields {
    int32_t year, month, date, weekday, hours, minutes, seconds, ms;
};

Fields Split(double t) {
    Fields f{};
    EXPECT_TRUE(SplitTimeValue(t, &f.ms, &f.seconds, true, &f.year, &f.month, &f.date, &f.weekday, &f.hours,
                               &f.minutes));
    return f;
}

// Passing every field by pointer means nothing is taken over from the starting t. Fields need not
// be in range: hour 25 on 1 January 1970 is 01:00 on 2 January.
double Make(double y, double mo, double d, double h = 0, double mi = 0, double s = 0, double ms = 0) {
    double t = 0;
    MakeTimeValue(t, true, &y, &mo, &d, &h, &mi, &s, &ms);
    return t;
}

std::string Text(double t, bool isUtc, bool withDate, bool withTime, int32_t style) {
    core::WideString out;
    EXPECT_TRUE(DateToString(out, t, isUtc, withDate, withTime, style));
    const std::u16string u = Plain(out);
    return std::string(u.begin(), u.end());
}

bool ParseText(const std::string& s, double& t) {
    const std::u16string u(s.begin(), s.end());
    return ParseTextDate(u.data(), uint32_t(u.size()), t);
}
bool ParseNumeric(const std::string& s, double& t) {
    const std::u16string u(s.begin(), s.end());
    return ParseNumericDate(u.data(), uint32_t(u.size()), t);
}

}  // namespace

// The rows sit where rounding or the calendar can slip. -1 must round down to the day before at
// 23:59:59.999, not toward zero. 951782400000 is 11016 whole days; (11016 + 4) mod 7 is 2, a
// Tuesday, and the date exists because 2000 is a leap year, while 2100 goes from 28 February
// straight to 1 March.
TEST(DateArithmetic, SplitsKnownValues) {
    struct Case {
        double t;
        Fields f;
    } cases[] = {
        {0, {1970, 0, 1, 4, 0, 0, 0, 0}},
        {-1, {1969, 11, 31, 3, 23, 59, 59, 999}},
        {951782400000.0, {2000, 1, 29, 2, 0, 0, 0, 0}},   // 2000-02-29
        {4107542400000.0, {2100, 2, 1, 1, 0, 0, 0, 0}},   // 2100-03-01
        {-62135596800000.0, {1, 0, 1, 1, 0, 0, 0, 0}},    // 0001-01-01
        {-62135596800001.0, {-1, 11, 31, 0, 23, 59, 59, 999}},  // last ms of 1 BC
        {-8.64e15, {-271822, 3, 20, 2, 0, 0, 0, 0}},
        {8.64e15, {275760, 8, 13, 6, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Fields f = Split(c.t);
        EXPECT_EQ(f.year, c.f.year) << c.t;
        EXPECT_EQ(f.month, c.f.month) << c.t;
        EXPECT_EQ(f.date, c.f.date) << c.t;
        EXPECT_EQ(f.weekday, c.f.weekday) << c.t;
        EXPECT_EQ(f.hours, c.f.hours) << c.t;
        EXPECT_EQ(f.minutes, c.f.minutes) << c.t;
        EXPECT_EQ(f.seconds, c.f.seconds) << c.t;
        EXPECT_EQ(f.ms, c.f.ms) << c.t;
    }
}

TEST(DateArithmetic, MakeCarriesMonthsAndKnowsLeapYears) {
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_FALSE(IsLeapYear(2100));
    EXPECT_TRUE(IsLeapYear(2024));
    EXPECT_EQ(Make(2000, 1, 29), 951782400000.0);
    EXPECT_EQ(Make(2100, 2, 1), 4107542400000.0);
    // Months outside 0 to 11 carry into the year: 12 is the next January, -1 the previous
    // December.
    EXPECT_EQ(Make(2000, 12, 1), Make(2001, 0, 1));
    EXPECT_EQ(Make(2000, -1, 1), Make(1999, 11, 1));
    EXPECT_EQ(Make(-1, 12, 1), Make(1, 0, 1));  // no year 0
    EXPECT_EQ(Make(1970, 0, 1, 25), 25 * kMsPerHour);
    EXPECT_EQ(DayFromYear(1970), 0);
    EXPECT_EQ(DayFromYear(1), -double(kDaysFrom0001To1970));
    EXPECT_EQ(DayFromYear(-1), DayFromYear(1) - 366);  // 1 BC is a leap year
}

TEST(DateArithmetic, OverflowNaNAndClip) {
    bool overflow = false;
    EXPECT_EQ(MakeDayNumber(0, overflow, 1970, 1), 0);
    EXPECT_FALSE(overflow);
    MakeDayNumber(0, overflow, 300000, 1);
    EXPECT_TRUE(overflow);
    MakeDayNumber(0, overflow, 1970, 104249840);
    EXPECT_TRUE(overflow);
    // One day less than in the call before is accepted, which pins the limit at 104249839. The
    // flag is still true from that call, so the next check also shows that success clears it.
    MakeDayNumber(0, overflow, 1970, 104249839);
    EXPECT_FALSE(overflow);
    const double nan = NotANumber(), inf = INFINITY;
    for (double bad : {nan, inf, -inf}) {
        MakeDayNumber(bad, overflow, 1970, 1);
        EXPECT_TRUE(overflow);
        EXPECT_TRUE(IsNaN(Make(bad, 0, 1)));
        EXPECT_TRUE(IsNaN(Make(1970, 0, 1, 0, 0, 0, bad)));
        EXPECT_TRUE(IsNaN(ConvertLocalTime(true, bad)));
        EXPECT_TRUE(IsNaN(ConvertLocalTime(false, bad)));
        // A refused split must leave its outputs alone, so 7 has to be found unchanged. The call
        // also shows that fields the caller does not want may be null.
        int32_t year = 7;
        EXPECT_FALSE(SplitTimeValue(bad, nullptr, nullptr, true, &year, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(year, 7);
        EXPECT_TRUE(IsNaN(TimeClip(bad)));
    }
    // Both ends of the range are excluded here, though SplitTimeValue accepts them; one
    // millisecond inside is kept.
    EXPECT_TRUE(IsNaN(TimeClip(8.64e15)));
    EXPECT_TRUE(IsNaN(TimeClip(-8.64e15)));
    EXPECT_EQ(TimeClip(8.64e15 - 1), 8.64e15 - 1);
    // The fraction is not simply cut off, which would give -1.
    EXPECT_EQ(TimeClip(-1.5), -2);
    // A missing field taken from an invalid value gives NaN.
    double t = NotANumber();
    const double year = 2000;
    MakeTimeValue(t, true, &year, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(IsNaN(t));
    // The fields not given come from the current value.
    t = Make(2001, 5, 15, 10, 20, 30, 400);
    const double month = 1;
    // Only the month is given, so 15 June turns into 15 February while the year and the time of
    // day stay.
    MakeTimeValue(t, true, nullptr, &month, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(t, Make(2001, 1, 15, 10, 20, 30, 400));
}

TEST(DateArithmetic, SplitAndMakeRoundTripOverTheWholeRange) {
    std::mt19937_64 random(48);
    std::uniform_real_distribution<double> range(-8.64e15 + 1, 8.64e15 - 1);
    for (int i = 0; i < 100000; ++i) {
        // Time values are whole milliseconds; a fraction would be lost in the split and break the
        // comparison.
        const double t = std::floor(range(random));
        const Fields f = Split(t);
        ASSERT_EQ(Make(f.year, f.month, f.date, f.hours, f.minutes, f.seconds, f.ms), t) << t;
    }
}

TEST(DateArithmetic, StringsInEveryStyle) {
    // Local texts depend on the zone of the machine, so it is pinned for the whole test.
    testing_support::ScopedEnv tz("TZ", "UTC");
    EXPECT_EQ(Text(0, true, true, true, 0), "Thu Jan 1 00:00:00 UTC 1970");
    EXPECT_EQ(Text(0, true, true, true, 1), "Thu, 1 Jan 1970 00:00:00 UTC");
    EXPECT_EQ(Text(0, true, true, true, 2), "Thursday, January 1, 1970 12:00:00 AM UTC");
    EXPECT_EQ(Text(0, false, true, true, 0), "Thu Jan 1 00:00:00 UTC+0000 1970");
    EXPECT_EQ(Text(0, false, true, false, 0), "Thu Jan 1 1970");
    EXPECT_EQ(Text(0, false, false, true, 0), "00:00:00 UTC+0000");
    // Style 2 uses a 12-hour clock without a leading zero, so 13 hours and 5 seconds print as
    // 1:00:05 PM; midnight prints as 12, not 0.
    EXPECT_EQ(Text(13 * kMsPerHour + 5000, false, false, true, 2), "1:00:05 PM");
    EXPECT_EQ(Text(Make(-44, 2, 15), true, true, false, 1), "Fri, 15 Mar -44");
    for (int style = 0; style < 3; ++style)
        for (bool utc : {false, true}) EXPECT_EQ(Text(NotANumber(), utc, true, true, style), "NaN");
}

TEST(DateArithmetic, LocalTimeInZones) {
    const double winter = Make(2021, 0, 15, 12);
    const double summer = Make(2021, 6, 15, 12);
    struct Case {
        const char* zone;
        double utc;
        // Local time minus UTC, so a zone 3 hours 30 minutes behind has -210.
        int32_t offsetMinutes;
        const char* text;
    } cases[] = {
        {"UTC", winter, 0, "Fri Jan 15 12:00:00 UTC+0000 2021"},
        {"Europe/Berlin", winter, 60, "Fri Jan 15 13:00:00 UTC+0100 2021"},
        {"Europe/Berlin", summer, 120, "Thu Jul 15 14:00:00 UTC+0200 2021"},
        {"America/St_Johns", winter, -210, "Fri Jan 15 08:30:00 UTC-0330 2021"},
        {"America/St_Johns", summer, -150, "Thu Jul 15 09:30:00 UTC-0230 2021"},
    };
    for (const Case& c : cases) {
        testing_support::ScopedEnv tz("TZ", c.zone);
        const double local = ConvertLocalTime(true, c.utc);
        EXPECT_EQ(local - c.utc, c.offsetMinutes * kMsPerMinute) << c.zone;
        EXPECT_EQ(ConvertLocalTime(false, local), c.utc) << c.zone;
        EXPECT_EQ(Text(c.utc, false, true, true, 0), c.text);
        double back = 0;
        EXPECT_TRUE(ParseText(c.text, back));
        EXPECT_EQ(back, c.utc) << c.text;
        // Local fields build the same instant.
        double t = 0;
        int32_t y, mo, d, h, mi;
        // The nulls skip milliseconds, seconds and weekday. Seconds and milliseconds then go back
        // in as zero, since MakeTimeValue would fill a missing field from t.
        ASSERT_TRUE(SplitTimeValue(c.utc, nullptr, nullptr, false, &y, &mo, &d, nullptr, &h, &mi));
        const double fy = y, fmo = mo, fd = d, fh = h, fmi = mi, zero = 0;
        MakeTimeValue(t, false, &fy, &fmo, &fd, &fh, &fmi, &zero, &zero);
        EXPECT_EQ(t, c.utc) << c.zone;
    }
    // Around a change of offset every local time maps back to an instant
    // that shows it again (the autumn hour exists twice).
    testing_support::ScopedEnv tz("TZ", "Europe/Berlin");
    const double change = Make(2021, 9, 31, 1);  // 03:00 summer -> 02:00 winter
    for (double t = change - 2 * kMsPerHour; t <= change + 2 * kMsPerHour; t += 15 * kMsPerMinute) {
        const double local = ConvertLocalTime(true, t);
        // The comparison is on local time, not on t, because 00:30 and 01:30 UTC both show as
        // 02:30 and only one of them can come back.
        EXPECT_EQ(ConvertLocalTime(true, ConvertLocalTime(false, local)), local) << t;
    }
}

TEST(DateArithmetic, TextRoundTripOverYearsOneTo9999) {
    testing_support::ScopedEnv tz("TZ", "Europe/Berlin");
    std::mt19937_64 random(4848);
    // Local values from 1900 on: before that the zone keeps local mean
    // time, an offset with seconds that the hhmm text cannot carry.
    const double from = Make(1, 0, 1), to = Make(10000, 0, 1) - 1, zoned = Make(1900, 0, 1);
    std::uniform_real_distribution<double> range(from, to);
    for (int i = 0; i < 100000; ++i) {
        const double t = std::floor(range(random));
        // The text stops at seconds, so the expected instant is rounded down to a whole one; with
        // floor this also holds before 1970, where -1 becomes -1000.
        const double cut = std::floor(t / 1000) * 1000;
        for (int kind = 0; kind < 3; ++kind) {
            const bool utc = kind != 1;
            if (!utc && t < zoned) continue;
            const int32_t style = kind == 2 ? 1 : 0;
            const std::string text = Text(t, utc, true, true, style);
            double back = 0;
            ASSERT_TRUE(ParseText(text, back)) << text;
            ASSERT_EQ(back, cut) << text;
        }
    }
}

// Names match in any case, and a missing date counts as 1 January 1970. The offset is subtracted:
// midnight at UTC+0100 is 3600000 ms before midnight UTC, and UTC-0030 adds half an hour.
TEST(DateArithmetic, ParsesTextForms) {
    struct Case {
        const char* text;
        bool ok;
        double t;
    } cases[] = {
        {"Thu Jan 1 00:00:00 UTC 1970", true, 0},
        {"thu, 1 JAN 1970 00:00:01 utc", true, 1000},
        {"Thursday January 1 00:00:00 UTC+0100 1970", true, -kMsPerHour},
        {"00:01:00 UTC", true, kMsPerMinute},
        {"00:00:00 UTC-0030", true, 30 * kMsPerMinute},
        {"Thu Jan 1 00:00:00 UTC+0160 1970", false, 0},  // minutes above 59
        {"Thu Jan 1 00:00:00 GMT 1970", false, 0},
        {"Thu Foo 1 00:00:00 UTC 1970", false, 0},
        {"Thu Jan 1 00:00 UTC 1970", false, 0},
        {"Thu Jan 1 00:00:00 UTC 1970 extra", false, 0},
        {"Thu Jan 1 00:00:00 UTC 4294967297", false, 0},  // too long to fit
        {"Thu Jan 99999999 00:00:00 UTC 275760", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        double t = -7;
        EXPECT_EQ(ParseText(c.text, t), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t, c.t) << c.text;
        }
    }
}

// The month comes first, but a first number above 12 is taken as the day if the second can be a
// month: 31/12 is swapped, 13/13 is refused. With a PM mark 11:30 becomes 23:30, while 12:30 stays
// 12:30.
TEST(DateArithmetic, ParsesNumericDates) {
    struct Case {
        const char* text;
        bool ok;
        double t;
    } cases[] = {
        {"12/31/2001", true, Make(2001, 11, 31)},
        {"31/12/2001", true, Make(2001, 11, 31)},  // day and month swapped
        {"02/03/2001", true, Make(2001, 1, 3)},
        {"1/2/2001 11:30 pm", true, Make(2001, 0, 2, 23, 30)},
        {"1/2/2001 12:30 PM", true, Make(2001, 0, 2, 12, 30)},
        {"1/2/2001 10:30:15", true, Make(2001, 0, 2, 10, 30, 15)},
        {"1/2/2001 10:60", true, Make(2001, 0, 2)},  // a bad time counts as 0
        {"1/2/2001 24:00", true, Make(2001, 0, 2)},
        {"13/13/2001", false, 0},
        {"12/32/2001", false, 0},
        {"12/00/2001", false, 0},
        {"12/31/0000", false, 0},
        {"1/2/2001 10:30 xx", false, 0},
        {"01/2/20011", true, Make(20011, 0, 2)},
        {"1/2/99999999999", false, 0},  // too long to fit
        {"1/2/2001", false, 0},         // nine characters
        {"1-2-2001 00:00", false, 0},
    };
    for (const Case& c : cases) {
        double t = -7;
        EXPECT_EQ(ParseNumeric(c.text, t), c.ok) << c.text;
        // A refused text has no expected time, so t is compared only on success.
        if (c.ok) {
            EXPECT_EQ(t, c.t) << c.text;
        }
    }
}

TEST(DateArithmetic, IsoDatesDriverAndClock) {
    const std::u16string iso = u"2001-02-03T04:05:06.789";
    double t = 0;
    ASSERT_TRUE(ParseIsoDate(iso.data(), uint32_t(iso.size()), t));
    EXPECT_EQ(t, Make(2001, 1, 3, 4, 5, 6, 789));
    const std::u16string bad = u"2001-13-03";
    EXPECT_FALSE(ParseIsoDate(bad.data(), uint32_t(bad.size()), t));
    const std::u16string numeric = u"31/12/2001";
    ASSERT_TRUE(ParseDate(numeric.data(), uint32_t(numeric.size()), t));
    EXPECT_EQ(t, Make(2001, 11, 31));

    // File times count units of 100 ns, hence the factor 10000 from milliseconds. The cast comes
    // before the multiplication because 86401234 * 10000 does not fit 32 bits.
    platform::FixedClock clock(0, platform::kUnixEpochFileTime + uint64_t(86400000 + 1234) * 10000);
    platform::ScopedClock use(clock);
    EXPECT_EQ(GetCurrentTimeValue(), 86400000.0 + 1234);
    EXPECT_EQ(CurrentFileTime(), clock.SystemFileTime());
    EXPECT_EQ(CompareFileTimes(1, 2), -1);
    // The low 32 bits of the first time are 0, so comparing only those would give the opposite
    // sign.
    EXPECT_EQ(CompareFileTimes(uint64_t(1) << 32, 5), 1);
    EXPECT_EQ(CompareFileTimes(9, 9), 0);
    EXPECT_EQ(FileTimeDifferenceSeconds(UnixEpochFileTime() + 25000000, UnixEpochFileTime()), 2.5);
    // With the earlier time first the result has to be negative; it must not wrap around like an
    // unsigned difference.
    EXPECT_EQ(FileTimeDifferenceSeconds(UnixEpochFileTime(), UnixEpochFileTime() + 10000000), -1.0);
}
