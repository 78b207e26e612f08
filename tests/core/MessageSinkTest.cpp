/*
 * Checks the exact line a message sink builds from a code and up to three integers, and which
 * messages the console variant holds back. The case tables go through Emit, which calls one emit
 * method and returns the recorded line. Texts are stored in the sink first, because a message
 * refers to them by slot number. Two console tests use the report functions instead, which also
 * note the last code in a status. The final test checks a table of text pointers and that filling
 * it empties the argument slots.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "RecordingSink.h"
#include "core/MessageSink.h"
#include "core/MessageTexts.h"
#include "core/ReportStatus.h"

namespace {

using coretest::RecordingConsoleSink;
using coretest::RecordingSink;

enum Kind { kError, kWarning, kInfo };

// Argument texts every case can refer to, stored in the first slots.
enum Slot : int32_t { kAXml, kBHtml, kDiv, kItem, kPlug, kPattern };

// A message to build and the exact line it must give, final line feed included. The code decides
// whether an argument is a slot or a plain number: error 24 takes 12 as a line number and 0 as the
// slot of a.xml.
struct Case {
    Kind kind;
    int32_t code;
    // For a text argument -1 means absent, while 0 is a real one, the slot of a.xml. For numbers
    // it depends on the code: info 18 leaves out a -1, info 13 prints it.
    int32_t a1, a2, a3;
    const char* expected;  // "" when nothing is printed
};

// Returns a sink, owned by the caller, that already holds the six shared texts. It has to be a new
// one, since the cases rely on the first text landing in slot 0.
template <typename Sink>
std::unique_ptr<Sink> MakeSink() {
    auto sink = std::make_unique<Sink>();
    const char16_t* texts[] = {u"a.xml", u"b.html", u"div", u"item", u"plug", u"*.htm"};
    // Ties the array to Slot: if the two orders came apart, a case asking for kDiv would name
    // another text. The 6 has to grow along with both.
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(sink->Arg(texts[i]), i);
    return sink;
}

// Sends one case through the sink and returns the recorded line, or an empty string when there is
// none. Clearing first lets a whole table share one sink without reading the line of the case
// before.
template <typename Sink>
std::string Emit(Sink& sink, const Case& c) {
    sink.messages.clear();
    switch (c.kind) {
        case kError: sink.EmitError(c.code, c.a1, c.a2, c.a3); break;
        case kWarning: sink.EmitWarning(c.code, c.a1, c.a2, c.a3); break;
        case kInfo: sink.EmitInfo(c.code, c.a1, c.a2, c.a3); break;
    }
    if (sink.messages.empty()) return "";
    EXPECT_EQ(sink.messages.size(), 1u);
    return sink.messages[0];
}

const char* KindName(Kind kind) { return kind == kError ? "error " : kind == kWarning ? "warning " : "info "; }

TEST(MessageSink, AssemblesEveryErrorGroup) {
    auto sink = MakeSink<RecordingSink>();
    // The text comes first and the code decides what follows it. Error 35 gets 1234567890, -1 and
    // kDiv: the source prints as <div>, the line keeps its last seven digits, 4567890, and the -1
    // drops the file. Shorter numbers are padded, so 12 becomes 0000012.
    const Case cases[] = {
        {kError, 3, -1, -1, -1, "Error(core): Failed memory allocation in class String.\n"},
        // File group: five spaces before the piece " in file: ".
        {kError, 7, kAXml, -1, -1, "Error(core): Could not access file.\n      in file: a.xml\n"},
        // A content file without a body names the file when it is given.
        {kError, 167, kAXml, -1, -1, "Error(htmlparser): No BODY tag found in content file.\n      in file: a.xml\n"},
        {kError, 167, -1, -1, -1, "Error(htmlparser): No BODY tag found in content file.\n"},
        // A code without text prints only the pieces of its group.
        {kError, 2, kAXml, -1, -1, "\n      in file: a.xml\n"},
        // Position group: source, line number, file, in this order.
        {kError, 24, 12, kAXml, -1, "Error(parsing): Could not access file.\n     line: 0000012 in file: a.xml\n"},
        {kError, 35, 1234567890, -1, kDiv,
         "Error(DTD): Opening an element not defined in the DTD.\n     <div>     line: 4567890\n"},
        {kError, 36, -1, -1, -1, "Error(DTD): Opening an element on an invalid parent.\n"},
        // Shifted codes: the first argument follows the text directly.
        {kError, 173, kItem, kAXml, -1,
         "Error(opfparser): the id in the spine does not match any item in the manifest: item\n"},
        {kError, 277, kPattern, kItem, -1,
         "Error(xmlmake): Patterns use must contain at most one star: *.htm\n      in pattern: item\n"},
        {kError, 279, kPattern, -1, -1, "Error(xmlmake): Pattern definition does not match attribute value: *.htm\n"},
        {kError, 280, kPlug, kItem, -1, "Error(xmlmake plugin): plug\n     item\n"},
        {kError, 301, kAXml, -1, kBHtml, "Error(quirepress): Could not find file  a.xml  b.html\n"},
        // Table-of-contents errors name the line of the NCX element, and the
        // property limits the element's line and file.
        {kError, 238, 42, -1, -1, "Error(rovaze): src attribute is not found.\n     line: 0000042\n"},
        {kError, 242, 7, -1, -1, "Error(rovaze): text tag is not found inside a navlabel.\n     line: 0000007\n"},
        {kError, 234, -1, -1, -1, "Error(rovaze): The table of content could not be built.\n"},
        {kError, 211, 9, kBHtml, -1,
         "Error(rovaze): external subentry limit reached: an index entry can be referenced by at most 8 different "
         "external subentries <idx:ext-subentry>.\n     line: 0000009 in file: b.html\n"},
        // Codes past the table's limits, and negative ones, print nothing.
        {kError, 308, -1, -1, -1, ""},
        {kError, -3, -1, -1, -1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Emit(*sink, c), c.expected) << KindName(c.kind) << c.code;
}

TEST(MessageSink, ShiftsTheArgumentsOfEveryShiftedError) {
    auto sink = MakeSink<RecordingSink>();
    // These codes put their first argument right after the text, with nothing in between, so a
    // text must bring its own separator, as error 173 does with its closing colon and blank.
    const int32_t shifted[] = {173, 226, 243, 244, 262, 263, 270, 276, 281, 282, 283};
    for (int32_t code : shifted) {
        const char16_t* text = core::ErrorText(code);
        std::string expected;
        // A code with no text counts as an empty one, so its line is just the argument and the
        // line feed. The cast loses nothing because the texts are plain ASCII.
        for (const char16_t* p = text ? text : u""; *p; ++p) expected += static_cast<char>(*p);
        EXPECT_EQ(Emit(*sink, {kError, code, kItem, -1, -1, ""}), expected + "item\n") << code;
        // Without a first argument nothing moves and nothing follows.
        EXPECT_EQ(Emit(*sink, {kError, code, -1, kItem, -1, ""}), expected + "\n") << code;
    }
    // Neighbours of the shifted ranges keep their arguments in place.
    EXPECT_EQ(Emit(*sink, {kError, 261, kItem, -1, -1, ""}), "\n");
    EXPECT_EQ(Emit(*sink, {kError, 284, kItem, -1, -1, ""}), "\n");
}

TEST(MessageSink, AssemblesEveryWarningGroup) {
    auto sink = MakeSink<RecordingSink>();
    // Argument order and print order differ. Warning 18 takes line, file and source but prints the
    // source first; warning 105 takes file and name but prints the name first. Warning 83 ends its
    // text with a line feed, so its position starts on a new line.
    const Case cases[] = {
        {kWarning, 9, -1, -1, -1, "Warning(parsing): Unclosed XML node(s) above.\n"},
        {kWarning, 3, kAXml, -1, -1, "Warning(core): String conversion was inexact.        in file: a.xml\n"},
        {kWarning, 18, 5, kAXml, kDiv, "Warning(DTD): Opening implicit parent.     <div>       line: 0000005 in file: a.xml\n"},
        {kWarning, 64, 3, -1, kDiv, "Warning(rovaze): encountered an empty \"idx:key\" tag.\ndiv       line: 0000003\n"},
        {kWarning, 68, kAXml, -1, -1, "Warning(rovaze): Image has been resized:  a.xml\n"},
        // A blank in a format label: the element's line and file.
        {kWarning, 83, 1, kBHtml, -1,
         "Warning(rovaze): A space has been found between an identifier and the separator character\n"
         "       line: 0000001 in file: b.html\n"},
        {kWarning, 105, kAXml, kItem, -1,
         "Warning(rovaze): External anchor redefinition. The second external anchor will be ignored. External anchor "
         "names must be unique across the OPF publication. Name of the anchor: item\n in file: a.xml\n"},
        {kWarning, 128, kPlug, kItem, -1, "Warning(xmlmake plugin): plug\n     item\n"},
        {kWarning, 128, -1, -1, -1, "Warning(xmlmake plugin): \n\n"},
        {kWarning, 139, kAXml, kAXml, kAXml, "option: -onlydeps & -nodeps conflict, building normally\n"},
        {kWarning, 142, kAXml, -1, -1, "Warning(pagemap): Page map write failed  a.xml\n"},
        {kWarning, 141, -1, -1, -1, "Warning(pagemap): Could not load the page map input file\n"},
        {kWarning, 150, kAXml, -1, -1,
         "Warning(rovaze): ePub entry skipped, unsafe name (absolute, .., drive, empty, too long or too deep):  "
         "a.xml\n"},
        {kWarning, 158, kAXml, -1, -1,
         "Warning(rovaze): ePub file is encrypted (content documents or images), it cannot be converted:  a.xml\n"},
        {kWarning, 159, kAXml, -1, -1,
         "Warning(rovaze): The table of content could not be built from the navigation document:  a.xml\n"},
        {kWarning, 160, -1, -1, -1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Emit(*sink, c), c.expected) << KindName(c.kind) << c.code;
}

// Warning 143 has a slot inside the printed range yet is ignored: no line,
// and it does not count as shown (a program's exit code counts on that).
TEST(MessageSink, IgnoresWarning143) {
    auto sink = MakeSink<RecordingSink>();
    const uint32_t shown = sink->WarningsShown();
    EXPECT_EQ(Emit(*sink, {kWarning, 143, kAXml, -1, -1, ""}), "");
    EXPECT_EQ(sink->WarningsShown(), shown);
    // The neighbour proves that the counter moves at all; without it, a counter stuck at its first
    // value would pass. With no argument, the two spaces before the file name disappear too.
    EXPECT_EQ(Emit(*sink, {kWarning, 142, -1, -1, -1, ""}), "Warning(pagemap): Page map write failed\n");
    EXPECT_EQ(sink->WarningsShown(), shown + 1);
}

TEST(MessageSink, AssemblesEveryInfoGroup) {
    auto sink = MakeSink<RecordingSink>();
    // Number widths depend on the code: seven digits for info 13, nine for info 46, and three, a
    // dot and two for info 31, so 7 and 5 give 007.05%. Info 33 prints a single digit or nothing:
    // 8 gives V8, while 10 leaves the bare V.
    const Case cases[] = {
        {kInfo, 4, kBHtml, -1, -1, "Info(rovaze): Parsing file     URL: b.html\n"},
        {kInfo, 13, 42, -1, -1, "Info(rovaze): Building RUXA file, record count:   0000042\n"},
        // A number is not checked against -1: it prints as 4294967295 would.
        {kInfo, 13, -1, -1, -1, "Info(rovaze): Building RUXA file, record count:   4967295\n"},
        {kInfo, 15, 7, kItem, -1, "Info(rovaze): Building index into record  0000007 Index name: item\n"},
        {kInfo, 18, -1, kItem, -1, "Info(rovaze): Building foreign key index into record   Key type: item\n"},
        {kInfo, 32, kItem, -1, -1, "Info(rovaze): The document identifier is: \"item\"\n"},
        {kInfo, 32, -1, -1, -1, "Info(rovaze): The document identifier is: \"\"\n"},
        {kInfo, 31, 7, 5, -1, "Info(rovaze): Final stats - text compressed to (in % of original size):  007.05%\n"},
        {kInfo, 33, 8, -1, -1, "Info(rovaze): The file format version is V8\n"},
        {kInfo, 33, 10, -1, -1, "Info(rovaze): The file format version is V\n"},
        {kInfo, 33, -1, -1, -1, "Info(rovaze): The file format version is V\n"},
        {kInfo, 38, kItem, -1, -1, "Info(rovaze): Found UNICODE range: item\n"},
        {kInfo, 46, 1234, 5, -1, "Info(rovaze): Final stats - TEXT:      000001234 bytes 000000005 records \n"},
        {kInfo, 67, 1, 2, -1, "Info(rovaze/compress): Compression dictionary statistics:  000000001 bytes 000000002 entries \n"},
        {kInfo, 82, kItem, kPlug, -1, "Info(xmlmake): Built item item plugin: plug\n"},
        {kInfo, 83, kPlug, kItem, -1, "Info(xmlmake plugin): plug\n     item\n"},
        {kInfo, 83, kPlug, -1, -1, "Info(xmlmake plugin): plug\n"},
        // Infos use only two arguments.
        {kInfo, 3, 9, -1, kAXml, "Info(rovaze): Parsing files  0000009\n"},
        {kInfo, 115, -1, -1, -1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Emit(*sink, c), c.expected) << KindName(c.kind) << c.code;
}

TEST(MessageSink, ArgumentsThatAreNotSlotsInUsePrintNothing) {
    auto sink = MakeSink<RecordingSink>();
    // A slot without text is not the same as an absent argument. Error 24 drops the whole file
    // piece for slot 400, but warning 128 still prints its five spaces for -7, which it leaves out
    // for -1.
    const Case cases[] = {
        {kError, 7, 399, -1, -1, "Error(core): Could not access file.\n"},  // a free slot
        {kError, 24, -1, 400, 7000, "Error(parsing): Could not access file.\n"},
        {kError, 301, -2, -1, -1, "Error(quirepress): Could not find file  \n"},  // -2, unlike -1, is an argument
        {kError, 173, 401, -1, -1, "Error(opfparser): the id in the spine does not match any item in the manifest: \n"},
        {kWarning, 128, 399, -7, -1, "Warning(xmlmake plugin): \n     \n"},
        {kInfo, 38, 12345, -1, -1, "Info(rovaze): Found UNICODE range: \n"},
        {kInfo, 82, -9, 399, -1, "Info(xmlmake): Built item \n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Emit(*sink, c), c.expected) << KindName(c.kind) << c.code;
}

TEST(ConsoleMessageSink, HidesRoutineMessages) {
    auto sink = std::make_unique<RecordingConsoleSink>();
    std::set<int32_t> hiddenInfos = {2, 4, 5, 6, 9, 10, 11, 12, 25, 26, 34, 35, 36, 40};
    for (int32_t code = 14; code <= 23; ++code) hiddenInfos.insert(code);
    for (int32_t code = 46; code <= 52; ++code) hiddenInfos.insert(code);
    // The loops run from -1 to one past the last printed code, so a hiding rule that reached over
    // either end would show. Among the warnings, 12 stays visible between two hidden ranges.
    for (int32_t code = -1; code <= core::kLastPrintedError + 1; ++code) EXPECT_EQ(sink->IsErrorHidden(code), code == 30) << code;
    for (int32_t code = -1; code <= core::kLastPrintedWarning + 1; ++code) {
        EXPECT_EQ(sink->IsWarningHidden(code), (code >= 7 && code <= 11) || (code >= 13 && code <= 16)) << code;
    }
    for (int32_t code = -1; code <= core::kLastPrintedInfo + 1; ++code) {
        // The flag outlives the pass, so it is set back for each code; otherwise the codes after
        // the first would be checked as verbose in both halves.
        sink->SetVerbose(false);
        EXPECT_EQ(sink->IsInfoHidden(code), hiddenInfos.count(code) == 1) << code;
        sink->SetVerbose(true);
        EXPECT_FALSE(sink->IsInfoHidden(code)) << code;
    }
}

// The report functions are handed no sink, yet the lines arrive in the one built here, so it must
// exist before the first report.
TEST(ConsoleMessageSink, PrintsHiddenInfosOnlyWhenVerbose) {
    auto sink = std::make_unique<RecordingConsoleSink>();
    const int32_t url = sink->Arg(u"b.html");
    EXPECT_FALSE(sink->IsVerbose());
    core::ReportStatus status;
    core::ReportInfo(4, status, url);
    core::ReportInfo(28, status);  // never hidden
    sink->SetVerbose(true);
    core::ReportInfo(4, status, url);
    // Three reports leave two lines: the first info 4 was dropped, not saved up until the sink
    // turned verbose, so info 28 comes first. The check is fatal because the next lines index the
    // vector.
    ASSERT_EQ(sink->messages.size(), 2u);
    EXPECT_EQ(sink->messages[0], "Info(rovaze): RUXA File successfully generated!\n");
    EXPECT_EQ(sink->messages[1], "Info(rovaze): Parsing file     URL: b.html\n");
}

TEST(ConsoleMessageSink, HidesErrorThirtyAndTheParsingWarnings) {
    auto sink = std::make_unique<RecordingConsoleSink>();
    core::ReportStatus status;
    core::ReportError(30, status);
    core::ReportWarning(13, status);
    core::ReportWarning(11, status);
    core::ReportWarning(12, status);
    core::ReportError(29, status);
    ASSERT_EQ(sink->messages.size(), 2u);
    EXPECT_EQ(sink->messages[0], "Warning(parsing): Found an unsupported text encoding.\n");
    EXPECT_EQ(sink->messages[1], "Error(parsing): The string to parse has errors. Parsing aborted.\n");
    // The two kinds are tracked apart: error 29, reported after warning 12, leaves lastWarning as
    // it was.
    EXPECT_EQ(status.lastError, 29);
    EXPECT_EQ(status.lastWarning, 12);
}

TEST(MessageTable, FillTakesEveryTextAndPieceAndClearsTheArguments) {
    auto sink = std::make_unique<RecordingSink>();
    core::ArgumentSlots& arguments = sink->Arguments();
    // Stores three texts more than there are slots, which moves the hint off 0. If it were still
    // 0, the check after Fill would pass even if Fill left the hint alone.
    for (int32_t i = 0; i < core::kArgumentSlotCount + 3; ++i) arguments.PutText(u"x", core::kSlotOneOff);
    ASSERT_NE(arguments.OneOffHint(), 0);
    core::MessageTable table;
    table.Fill(arguments);
    EXPECT_EQ(arguments.State(0), core::kSlotFree);
    EXPECT_EQ(arguments.State(core::kArgumentSlotCount - 1), core::kSlotFree);
    EXPECT_EQ(arguments.OneOffHint(), 0);
    EXPECT_EQ(arguments.KeptHint(), 0);
    // Pointers are compared, not characters, so the table must hold the very pointers the lookups
    // return. Both ends of the loop lie outside the table, and there the two sides must agree as
    // well.
    for (int32_t code = -1; code <= core::kErrorTextSlots; ++code) EXPECT_EQ(table.Error(code), core::ErrorText(code));
    for (int32_t code = -1; code <= core::kWarningTextSlots; ++code) EXPECT_EQ(table.Warning(code), core::WarningText(code));
    for (int32_t code = -1; code <= core::kInfoTextSlots; ++code) EXPECT_EQ(table.Info(code), core::InfoText(code));
    for (int32_t i = 0; i < core::kFixedMessagePieceCount; ++i) {
        EXPECT_EQ(table.Piece(i), core::FixedMessagePiece(static_cast<core::MessagePiece>(i)));
    }
    for (int32_t i = core::kFixedMessagePieceCount; i <= core::kMessagePieceSlots; ++i) EXPECT_EQ(table.Piece(i), nullptr);
    EXPECT_EQ(table.Piece(-1), nullptr);
}

}  // namespace
