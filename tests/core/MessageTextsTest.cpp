/*
 * Checks the tables of message texts that are looked up by code, one table each for errors,
 * warnings and infos, and the short fixed pieces that go between texts and arguments. Sample texts
 * are compared whole, while the rest are covered by counts, prefixes and a scan for stray
 * characters. Other tests pin the array sizes, the codes that answer null and the order of the
 * pieces, since callers reach a piece by its index.
 */
#include <gtest/gtest.h>

#include <climits>
#include <span>
#include <string>
#include <string_view>

#include "core/MessageTexts.h"

namespace {

using core::ErrorText;
using core::InfoText;
using core::WarningText;

// Makes a text printable in a failure message, with a question mark for a character outside ASCII.
// The text must not be null, because the loop reads it at once.
std::string Narrow(const char16_t* text) {
    std::string out;
    for (; *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// Turns null into an empty view, since building a view from a null pointer is undefined. A missing
// text then shows up as a mismatch.
std::u16string_view View(const char16_t* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

TEST(MessageTexts, SampleTextsMatchTheCatalogueExactly) {
    // The lookup is part of the row, so one loop covers three tables: code 3 with InfoText and
    // code 2 with WarningText need no separate handling.
    struct Case {
        const char16_t* (*lookup)(int32_t);
        int32_t code;
        std::u16string_view text;
    };
    const Case cases[] = {
        {ErrorText, 1, u"Error(core): User canceled action."},
        {ErrorText, 28, u"Error(parsing): End of <![CDATA[ tag not found."},
        {ErrorText, 35, u"Error(DTD): Opening an element not defined in the DTD."},
        // The typos are the system's own and stay.
        {ErrorText, 43, u"Error(rendering): Expected an identifier after # sign in XSL request sbscript."},
        {ErrorText, 173, u"Error(opfparser): the id in the spine does not match any item in the manifest: "},
        {ErrorText, 196, u"Error(rovaze): Unnamed subentry: <idx:subentry> taggs must have a \"name\" attribute."},
        {ErrorText, 225, u"Error(rovaze): Too much text in book (limited to 3 993 600 000 uncompressed bytes)."},
        {ErrorText, 264, u"Internal Error(xmlmake): bad text request returns several text nodes."},
        {ErrorText, 292, u"Error(javascript): function prefix 'f_' is missing function may collide with Corvessa DOM"},
        {ErrorText, 306, u"Error(quirepress): Unsupported argument"},
        {WarningText, 2, u"Warning(core): Cannot read past end of string (or before empty string)."},
        {WarningText, 83,
         u"Warning(rovaze): A space has been found between an identifier and the separator character\n"},
        {WarningText, 86, u"Warning(rovaze): breadh attribute not specified in <ziv:slave-frame>"},
        {WarningText, 139, u"option: -onlydeps & -nodeps conflict, building normally"},
        {WarningText, 142, u"Warning(pagemap): Page map write failed"},
        {InfoText, 3, u"Info(rovaze): Parsing files"},
        {InfoText, 46, u"Info(rovaze): Final stats - TEXT:    "},
        {InfoText, 87, u"Info(rovaze): Atleast one <navPoint> tag must be there in ncx file."},
        {InfoText, 105, u"option: -donotaddsource: Source files will not be added"},
        {InfoText, 113, u"Info(cssparser): Invalid syntax for url(), ignoring the URI."},
    };
    for (const Case& c : cases) {
        const char16_t* text = c.lookup(c.code);
        // Fatal, because the failure message of the next check passes the text to Narrow, which
        // cannot take null.
        ASSERT_NE(text, nullptr) << "code " << c.code;
        EXPECT_EQ(View(text), c.text) << "code " << c.code << ": " << Narrow(text);
    }
}

TEST(MessageTexts, EachKindHasItsCountOfTextsAndItsOwnPrefixes) {
    struct Kind {
        std::span<const char16_t* const> slots;
        int32_t count;
        std::u16string_view prefix;
        std::u16string_view otherPrefix;  // the few bare texts of the kind
    };
    const Kind kinds[] = {
        {core::ErrorTexts(), core::kErrorTextCount, u"Error(", u"Internal Error("},
        {core::WarningTexts(), core::kWarningTextCount, u"Warning(", u"option: "},
        {core::InfoTexts(), core::kInfoTextCount, u"Info(", u"option: "},
    };
    // The literals fix the totals on their own. The loop below only compares the tables with the
    // constants, so a text dropped together with a lowered constant would pass there.
    EXPECT_EQ(core::kErrorTextCount, 146);
    EXPECT_EQ(core::kWarningTextCount, 88);
    EXPECT_EQ(core::kInfoTextCount, 92);
    for (const Kind& kind : kinds) {
        int32_t count = 0;
        for (const char16_t* text : kind.slots) {
            // Empty slots are codes without a text. They are skipped, not counted, so the count is
            // that of the texts and not of the slots.
            if (!text) continue;
            ++count;
            const std::u16string_view view(text);
            EXPECT_TRUE(view.starts_with(kind.prefix) || view.starts_with(kind.otherPrefix)) << Narrow(text);
            // Only printable characters, save a line feed that ends the text;
            // catches a text that lost or mangled a character on its way in.
            for (size_t i = 0; i < view.size(); ++i) {
                // The position matters: the line feed that closes warning 83 is accepted, but one
                // in the middle of a text fails. Otherwise the range is 0x20 to 0x7E.
                const bool lineEnd = view[i] == u'\n' && i + 1 == view.size();
                EXPECT_TRUE(lineEnd || (view[i] >= 0x20 && view[i] < 0x7F)) << Narrow(text);
            }
        }
        // Passing data() to Narrow works because the prefixes are views of whole literals, which
        // end in a zero; a view of part of a text would print too much.
        EXPECT_EQ(count, kind.count) << Narrow(kind.prefix.data());
    }
}

TEST(MessageTexts, CodesWithoutTextAnswerNull) {
    // Covers gaps inside the table as well as its edges: 308 is the last slot, 309 the first code
    // past it, and the two extremes show that a code far outside the table still answers null.
    for (int32_t code : {0, 2, 9, 13, 250, 307, 308, 309, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(ErrorText(code), nullptr) << code;
    }
    for (int32_t code : {0, 1, 5, 143, 144, 160, -1}) EXPECT_EQ(WarningText(code), nullptr) << code;
    for (int32_t code : {0, 1, 2, 104, 114, 115, 116, -1}) EXPECT_EQ(InfoText(code), nullptr) << code;
}

TEST(MessageTexts, ArraysHaveOneSlotPerCodeUpToTheirLimits) {
    // The limits are checked while compiling, as the extent is part of the span's type. Slots can
    // outnumber printed codes: errors have 309 slots, 0 to 308, but print up to 307, while
    // warnings print up to their last slot, 159.
    static_assert(decltype(core::ErrorTexts())::extent == 309 && core::kLastPrintedError == 307);
    static_assert(decltype(core::WarningTexts())::extent == 160 && core::kLastPrintedWarning == 159);
    static_assert(decltype(core::InfoTexts())::extent == 116 && core::kLastPrintedInfo == 114);
    // The lookups and the spans that the sink copies agree slot for slot.
    EXPECT_EQ(core::ErrorTexts()[245], ErrorText(245));
    EXPECT_EQ(core::WarningTexts()[105], WarningText(105));
    EXPECT_EQ(core::InfoTexts()[31], InfoText(31));
}

TEST(MessageTexts, FixedPiecesInTheirOrder) {
    const auto pieces = core::FixedMessagePieces();
    // Fatal, because the checks below index the span with the piece constants.
    ASSERT_EQ(pieces.size(), 30u);
    static_assert(core::kMessagePieceSlots == 34);
    for (const char16_t* piece : pieces) EXPECT_NE(piece, nullptr);
    EXPECT_EQ(View(pieces[core::kPieceLineEnd]), u"\n");
    EXPECT_EQ(View(pieces[core::kPieceLine]), u"line: ");
    // The digits must lie next to each other in rising order, so that a digit can be found by
    // adding it to kPieceDigit0: adding 7 has to give the piece "7".
    for (int d = 0; d <= 9; ++d) {
        EXPECT_EQ(View(pieces[core::kPieceDigit0 + d]), std::u16string(1, static_cast<char16_t>(u'0' + d)));
    }
    EXPECT_EQ(View(pieces[core::kPieceSevenSpaces]), u"       ");
    EXPECT_EQ(View(pieces[core::kPieceFiveSpaces]), u"     ");
    EXPECT_EQ(View(pieces[core::kPieceTwoSpaces]), u"  ");
    EXPECT_EQ(View(pieces[core::kPieceOneSpace]), u" ");
    EXPECT_EQ(View(pieces[core::kPieceInFile]), u" in file: ");
    EXPECT_EQ(View(pieces[core::kPieceIndexName]), u" Index name: ");
    EXPECT_EQ(View(pieces[core::kPieceKeyType]), u" Key type: ");
    EXPECT_EQ(View(pieces[core::kPieceUrl]), u"URL: ");
    EXPECT_EQ(View(pieces[core::kPiecePercent]), u"%");
    EXPECT_EQ(View(pieces[core::kPieceDot]), u".");
    EXPECT_EQ(View(pieces[core::kPieceBytes]), u" bytes ");
    EXPECT_EQ(View(pieces[core::kPieceEntries]), u" entries ");
    EXPECT_EQ(View(pieces[core::kPieceRecords]), u" records ");
    EXPECT_EQ(View(pieces[core::kPieceQuote]), u"\"");
    EXPECT_EQ(View(pieces[core::kPieceInPattern]), u" in pattern: ");
    EXPECT_EQ(View(pieces[core::kPiecePlugin]), u" plugin: ");
    EXPECT_EQ(View(core::FixedMessagePiece(core::kPieceOpenAngle)), u"<");
    EXPECT_EQ(View(core::FixedMessagePiece(core::kPieceCloseAngle)), u">");
}

}  // namespace
