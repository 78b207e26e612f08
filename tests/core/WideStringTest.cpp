/*
 * Exercises core::WideString, whose objects are slices of buffers that several strings may share:
 * copies, substrings and trims point into the same units, and a write to a shared buffer copies it
 * first. The tests therefore compare Data() pointers as well as text, to tell a reslice from a
 * copy. Others cover parsing, searching, case, conversion to and from core::String, and MD5. With
 * allocation made to fail, an operation must report false and leave the string as it was.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/Allocation.h"
#include "core/Md5.h"
#include "core/String.h"
#include "core/WideString.h"

namespace {

using core::ScopedAllocationFailure;
using core::WideString;

// Goes by length, not by a terminator, since a slice may end in the middle of a buffer. An empty
// string can have a null Data().
std::u16string Text(const WideString& s) {
    return s.Data() ? std::u16string(s.Data(), s.Length()) : std::u16string();
}

TEST(WideStringTest, SubstringSharesUntilOneSideWrites) {
    WideString hello(u"Hello");
    WideString part;
    WideString::Substring(hello, part, 1, 3);
    EXPECT_EQ(Text(part), u"ell");
    EXPECT_EQ(part.Data(), hello.Data() + 1);
    EXPECT_TRUE(hello.IsShared());

    // The write gives part a buffer of its own and ends its hold on hello's, so neither is shared
    // afterwards.
    ASSERT_TRUE(part.ReplaceChar(1, u'l', u'L'));
    EXPECT_EQ(Text(part), u"eLl");
    EXPECT_EQ(Text(hello), u"Hello");
    EXPECT_FALSE(hello.IsShared());
    EXPECT_FALSE(part.IsShared());
}

TEST(WideStringTest, CopiesAndAssignmentsCountReferences) {
    WideString a(u"abc");
    {
        WideString b(a);
        WideString c;
        c = b;
        EXPECT_EQ(c.Data(), a.Data());
        WideString::Assign(c, c);  // no effect on itself
        EXPECT_EQ(Text(c), u"abc");
    }
    // b and c are gone, so a must be the only holder again; a reference lost track of in the
    // assignments would show here.
    EXPECT_FALSE(a.IsShared());
    // Appending to a shared string copies it first; the other keeps its text.
    WideString b(a);
    ASSERT_TRUE(b.Append(WideString(u"de")));
    EXPECT_EQ(Text(a), u"abc");
    EXPECT_EQ(Text(b), u"abcde");
}

TEST(WideStringTest, SubstringClampsToTheSourceAndMayTargetItself) {
    WideString s(u"Hello");
    WideString t;
    WideString::Substring(s, t, 3, 100);
    EXPECT_EQ(Text(t), u"lo");
    // A start past the end gives a string without a buffer, not an empty slice that still holds on
    // to the source's.
    WideString::Substring(s, t, 9, 2);
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_EQ(t.Data(), nullptr);

    // Source and target are one object, so its old slice must be read before it is replaced. The
    // starts add up: 1 gives ell, 1 more gives ll.
    WideString::Substring(s, s, 1, 3);
    EXPECT_EQ(Text(s), u"ell");
    WideString::TailFrom(s, s, 1);
    EXPECT_EQ(Text(s), u"ll");
    WideString::Substring(s, s, 0, 0);
    EXPECT_EQ(s.Data(), nullptr);
}

TEST(WideStringTest, EraseReslicesAtTheEndsAndCopiesAMiddleOfASharedBuffer) {
    WideString original(u"abcdef");
    WideString s(original);
    ASSERT_TRUE(s.Erase(4, 2));
    EXPECT_EQ(Text(s), u"abcd");
    EXPECT_EQ(s.Data(), original.Data());
    ASSERT_TRUE(s.Erase(0, 1));
    EXPECT_EQ(Text(s), u"bcd");
    EXPECT_EQ(s.Data(), original.Data() + 1);

    // Closing a gap in the middle has to move units, which would change original's text too, so s
    // moves to its own copy.
    ASSERT_TRUE(s.Erase(1, 1));
    EXPECT_EQ(Text(s), u"bd");
    EXPECT_NE(s.Data(), original.Data() + 1);
    EXPECT_EQ(Text(original), u"abcdef");

    // Sole owner: moved in place.
    WideString own(u"abcdef");
    const char16_t* data = own.Data();
    ASSERT_TRUE(own.Erase(2, 2));
    EXPECT_EQ(Text(own), u"abef");
    EXPECT_EQ(own.Data(), data);
}

TEST(WideStringTest, AttachedUnitsAreNeverWritten) {
    char16_t units[] = {u'x', u'y', u'z'};
    WideString s;
    // Attach does not copy: s points at the caller's array, which has to live as long as s uses
    // it. The first write moves s to a buffer of its own.
    ASSERT_TRUE(s.Attach(units, 3));
    EXPECT_EQ(s.Data(), units);
    ASSERT_TRUE(s.ReplaceChar(-1, u'y', u'Y'));
    EXPECT_EQ(Text(s), u"xYz");
    EXPECT_EQ(units[1], u'y');
}

TEST(WideStringTest, AppendingItselfAndInsertingOwnUnits) {
    WideString s(u"ab");
    ASSERT_TRUE(s.Append(s));
    EXPECT_EQ(Text(s), u"abab");
    // The source lies in the very buffer that grows, so its units must be copied before that
    // buffer is given up. Four units doubled six times make 4 * 64 = 256, half of them a.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(s.AppendUnits(s.Length(), s.Data()));
    EXPECT_EQ(s.Length(), 256u);
    EXPECT_EQ(s.CountChar('a'), 128u);

    WideString t(u"wxyz");
    // The arguments are count, position, units: yz from t itself goes in at 1. The insertion also
    // shifts the units it reads from. Further down, position 99 is clamped to the end, and a range
    // of 5 from index 2 yields the two units there are.
    ASSERT_TRUE(t.Insert(2, 1, t.Data() + 2));
    EXPECT_EQ(Text(t), u"wyzxyz");
    ASSERT_TRUE(t.Insert(1, 99, u"!"));
    EXPECT_EQ(Text(t), u"wyzxyz!");
    ASSERT_TRUE(t.AppendRange(5, WideString(u"0123"), 2));
    EXPECT_EQ(Text(t), u"wyzxyz!23");
}

TEST(WideStringTest, NumbersAndCodePoints) {
    WideString s;
    ASSERT_TRUE(s.AppendNumber(0, 10));
    ASSERT_TRUE(s.AppendNumber(0xFFFFFFFF, 16));
    ASSERT_TRUE(s.AppendNumber(4294967295u, 10));
    // Written as a subtraction because 2147483648 does not fit an int.
    ASSERT_TRUE(s.AppendSigned(-2147483647 - 1));
    ASSERT_TRUE(s.AppendHexByte(0x0A));
    // The pieces are 0, FFFFFFFF, 4294967295, -2147483648 and 0A.
    EXPECT_EQ(Text(s), u"0FFFFFFFF4294967295-21474836480A");
    EXPECT_FALSE(s.AppendNumber(5, 1));

    WideString c;
    ASSERT_TRUE(c.AppendCodePoint(0x41));
    ASSERT_TRUE(c.AppendCodePoint(0x1F600));
    ASSERT_TRUE(c.AppendCodePoint(0xD800));  // halves of a pair arrive one at a time
    EXPECT_FALSE(c.AppendCodePoint(0x110000));
    EXPECT_EQ(Text(c), u"A\U0001F600\xD800");
}

TEST(WideStringTest, ParseUnsignedAndSigned) {
    // The result holds 7 before each call: overflow, a bad digit or a bad base leaves it alone,
    // while empty text fails but stores 0. In base 36, zz is 35 * 36 + 35 = 1295.
    struct Case {
        const char16_t* text;
        uint32_t base;
        bool ok;
        uint32_t value;
    } const cases[] = {
        {u"4294967295", 10, true, 0xFFFFFFFF}, {u"4294967296", 10, false, 7},
        {u"FFFFFFFF", 16, true, 0xFFFFFFFF},   {u"100000000", 16, false, 7},
        {u"12a", 10, false, 7},                {u"zz", 36, true, 1295},
        {u"1", 0, false, 7},                   {u"", 10, false, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = 7;
        EXPECT_EQ(WideString(c.text).ParseUnsigned(c.base, value), c.ok) << std::u16string(c.text).size();
        EXPECT_EQ(value, c.value);
    }

    // Blanks may stand between the sign and the digits. The digits may reach 2147483647 under
    // either sign, so -2147483648 is refused although an int32_t could hold it.
    struct SignedCase {
        const char16_t* text;
        bool ok;
        int32_t value;
    } const signedCases[] = {
        {u"- 42", true, -42},     {u"+\t7", true, 7},          {u"2147483647", true, 2147483647},
        {u"2147483648", false, 0}, {u"-2147483648", false, 0}, {u"-", false, 0},
        {u"", false, 0},          {u"4-2", false, 0},
    };
    for (const SignedCase& c : signedCases) {
        int32_t value = 0;
        EXPECT_EQ(WideString(c.text).ParseSigned(10, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

TEST(WideStringTest, CompareAndFind) {
    const WideString abc(u"abc");
    const WideString abd(u"abd");
    const WideString ab(u"ab");
    // The sign is the reverse of strcmp's: 1 means the argument sorts after this string. A longer
    // string sorts after its own prefix, unless the flag is true, when ab against abc counts as
    // equal.
    EXPECT_EQ(abc.Compare(abd, false), 1);
    EXPECT_EQ(abd.Compare(abc, false), -1);
    EXPECT_EQ(abc.Compare(ab, false), -1);
    EXPECT_EQ(ab.Compare(abc, false), 1);
    EXPECT_EQ(ab.Compare(abc, true), 0);
    EXPECT_EQ(abc.Compare(abc, false), 0);
    EXPECT_EQ(WideString::CompareUnits(u"\xFFFF", 1, WideString(u"a"), false), -1);  // unsigned units

    const WideString hay(u"abcabc");
    // A miss gives the string's length, here 6. A start beyond the end comes back unchanged, as 9
    // does, and an empty needle gives 0 even from start 2.
    EXPECT_EQ(hay.Find(0, WideString(u"ca")), 2u);
    EXPECT_EQ(hay.Find(3, WideString(u"abc")), 3u);
    EXPECT_EQ(hay.Find(4, WideString(u"abc")), 6u);  // must lie wholly inside
    EXPECT_EQ(hay.Find(0, WideString(u"x")), 6u);
    EXPECT_EQ(hay.Find(9, WideString(u"a")), 9u);
    EXPECT_EQ(hay.Find(2, WideString()), 0u);
    EXPECT_EQ(hay.IndexOfChar('c'), 2u);
    EXPECT_EQ(hay.IndexOfChar('z'), 6u);
    uint32_t position = 0;
    // The end is exclusive and -1 stands for the end of the string, so the c at 5 is found from 3
    // onwards but not within 3 to 5.
    EXPECT_TRUE(hay.FindChar(3, -1, 'c', position));
    EXPECT_EQ(position, 5u);
    EXPECT_FALSE(hay.FindChar(3, 5, 'c', position));
    // The low byte of U+0161 is 0x61: whole units must be compared, not bytes.
    EXPECT_EQ(WideString(u"\x0161").CountChar(0x61), 0u);
}

TEST(WideStringTest, TrimReslicesAndBlanksOnlyLeaveNoBuffer) {
    WideString s(u" \t\xA0x y\r\n");
    WideString keep(s);
    // false trims the front, here a space, a tab and a no-break space; true trims the back. The
    // text is not moved, hence the start three units into the buffer shared with keep.
    s.Trim(false);
    EXPECT_EQ(Text(s), u"x y\r\n");
    s.Trim(true);
    EXPECT_EQ(Text(s), u"x y");
    EXPECT_EQ(s.Data(), keep.Data() + 3);

    WideString blanks(u" \n \xA0");
    blanks.Trim(true);
    EXPECT_EQ(blanks.Data(), nullptr);
    EXPECT_EQ(blanks.Length(), 0u);
}

TEST(WideStringTest, ToLowerCaseThroughTheWindows1252Table) {
    // The literals are split because a hex escape takes in every hex digit after it: \xC0 followed
    // directly by B would be read as one number.
    WideString s(u"\xC0" u"B\x0160\x0100\x0416Z\x20AC");
    ASSERT_TRUE(s.ToLowerCase());
    // À→à, B→b, Š→š (a byte of 0x80-0x9F read back as its character),
    // Ā→a (its nearest character), Cyrillic kept, € kept.
    EXPECT_EQ(Text(s), u"\xE0" u"b\x0161" u"a\x0416z\x20AC");
}

TEST(WideStringTest, ConversionToAndFromString) {
    core::String text(u"\x00E9t\x00E9");
    ASSERT_TRUE(text.ConvertToCodePage(1252));
    WideString w;
    EXPECT_TRUE(w.FromString(text));
    EXPECT_EQ(Text(w), u"\x00E9t\x00E9");

    core::String back;
    ASSERT_TRUE(w.ToString(back));
    EXPECT_EQ(back.Kind(), core::kKindUtf16);
    EXPECT_EQ(back.CodePage(), core::kCodePageUtf16);
    // String::Length() counts bytes, hence the halving for UTF-16 units.
    EXPECT_EQ(std::u16string(back.Units(), back.Length() / 2), u"\x00E9t\x00E9");

    EXPECT_TRUE(w.FromString(core::String()));
    EXPECT_EQ(w.Data(), nullptr);
}

// Texts of a megabyte and more are converted a piece at a time: the result
// is that of the whole text at once, whatever stands at the pieces' edges
// (sequences of two, three and four bytes, stray and cut-off ones).
TEST(WideStringTest, LargeTextsConvertAsTheyWouldWhole) {
    struct Case {
        const char* name;
        std::string unit;  // repeated past two pieces
        int32_t codePage;
    };
    const Case cases[] = {
        {"two-byte", "a\xC3\xA9", 65001},
        {"three-byte", "\xE2\x82\xAC", 65001},
        {"four-byte", "b\xF0\x9F\x98\x80", 65001},
        {"stray continuation bytes", "\x80\x80\x80\x80\x80x", 65001},
        {"cut-off sequences", "\xE2\x82y\xF0\x9F", 65001},
        {"single-byte", "caf\xE9 \x80 ", 1252},
    };
    for (const Case& c : cases) {
        for (size_t shift = 0; shift < c.unit.size(); ++shift) {
            SCOPED_TRACE(std::string(c.name) + " shifted " + std::to_string(shift));
            // The leading z's move the repeated unit along by one byte a round, so each of its
            // bytes comes to stand at any given edge once.
            std::string bytes(shift, 'z');
            while (bytes.size() < (2u << 20) + 100) bytes += c.unit;
            core::String text;
            ASSERT_TRUE(text.SetBytesInCodePage(c.codePage, int32_t(bytes.size()), bytes.data()));
            core::String whole(text);
            whole.SetSilent(true);
            ASSERT_TRUE(whole.ToUtf16());
            WideString w;
            ASSERT_TRUE(w.FromString(text));
            ASSERT_EQ(Text(w), std::u16string(whole.Units(), size_t(whole.Length() / 2)));
        }
    }
}

TEST(WideStringTest, RunningOutOfMemoryLeavesTheStringAsItWas) {
    WideString s(u"abc");
    // With the buffer shared, a write needs a new one; it must fail rather than write into the
    // units s also holds.
    WideString shared(s);
    const WideString x(u"x");
    {
        ScopedAllocationFailure fail;
        EXPECT_FALSE(shared.ReplaceChar(-1, u'a', u'A'));
        EXPECT_FALSE(shared.Append(x));
        EXPECT_FALSE(shared.Erase(1, 1));
        EXPECT_FALSE(shared.ToLowerCase());
        char16_t units[1] = {u'q'};
        EXPECT_FALSE(shared.Attach(units, 1));
        WideString digest(u"old");
        EXPECT_FALSE(core::Md5Hex(s, digest));
    }
    EXPECT_EQ(Text(shared), u"abc");
    EXPECT_EQ(shared.Data(), s.Data());
}

TEST(WideStringTest, Md5HexReplacesTheDigest) {
    WideString digest(u"previous contents");
    ASSERT_TRUE(core::Md5Hex(WideString(), digest));
    // This is the MD5 of no bytes at all, in upper case; the old text is replaced, not appended
    // to.
    EXPECT_EQ(Text(digest), u"D41D8CD98F00B204E9800998ECF8427E");
    WideString text(u"xabcx");
    WideString::Substring(text, text, 1, 3);  // only the slice is hashed
    ASSERT_TRUE(core::Md5Hex(text, digest));
    // This is the MD5 of the three bytes abc, so each unit here is hashed as one byte, not as two
    // of UTF-16.
    EXPECT_EQ(Text(digest), u"900150983CD24FB0D6963F7D28E17F72");
}

TEST(WideStringTest, GetBufferGivesWritableRoom) {
    WideString s(u"ab");
    WideString other(s);
    // Unshares the buffer, keeps ab and makes the length 4 at once, so the caller has to fill the
    // two new units before the text is read.
    char16_t* p = s.GetBuffer(4);
    ASSERT_NE(p, nullptr);
    p[2] = u'c';
    p[3] = u'd';
    EXPECT_EQ(Text(s), u"abcd");
    EXPECT_EQ(Text(other), u"ab");
    EXPECT_EQ(s.GetBuffer(0), nullptr);
    EXPECT_EQ(core::WideTextLength(nullptr), 0u);
}

}  // namespace
