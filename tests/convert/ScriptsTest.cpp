// Inline scripts and ASP pages: cleaning and checking script text, the
// generated SCRIPT tag whose number lands on its end tag, global functions
// in the script index, and ASP pages in the secondary stream as text or
// byte code.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BookOutput.h"
#include "ScriptIndexTesting.h"
#include "bookdb/BuildContext.h"
#include "convert/BookBuilder.h"
#include "convert/BuildBook.h"
#include "convert/Scripts.h"
#include "core/RecordingSink.h"
#include "script/ScriptCode.h"

namespace {

using coretest::CapturedMessages;
using scripttest::Build;
using scripttest::EntryOf;
using scripttest::ScriptEntry;

// Runs the script functions directly on short texts, then through a document conversion, and last
// through the builder for whole ASP pages. Expected texts are written in UTF-8, and results in
// other code pages are converted before they are compared. Scripts in HTML pages are followed from
// the stream into the index: tag 8 holds the place of a function and tag 9 that of its script's
// cleaned text, each as start and length in bytes. In a frame these starts count from the frame's
// own beginning, and tag 4 then holds the number of its text document. ASP pages are read from the
// secondary stream, and one is also followed into a finished book.
constexpr uint32_t kTag3 = 3, kTag4 = 4, kTag8 = 8, kTag9 = 9;

core::String Text(const std::string& utf8) { return core::String(utf8.c_str(), core::kCodePageUtf8); }

// Converts a copy, because the conversion changes the string it is called on. A null buffer is
// read as an empty text.
std::string Bytes(const core::String& s) {
    core::String copy(s);
    copy.ConvertToCodePage(core::kCodePageUtf8);
    return std::string(copy.Buffer() ? copy.Buffer() : "", size_t(copy.Length()));
}

// The scans read UTF-8 and ASCII texts byte by byte and others as UTF-16:
// each case runs in UTF-8, UTF-16 and Windows-1252 (read as bytes when the
// case is ASCII, as UTF-16 otherwise).
const int32_t kScanCodePages[] = {core::kCodePageUtf8, core::kCodePageUtf16, core::kCodePage1252};

// The text starts as UTF-8 and is converted only when another code page is asked for, so one
// literal serves all the scans.
core::String TextIn(const std::string& utf8, int32_t codePage) {
    core::String text = Text(utf8);
    if (codePage != core::kCodePageUtf8) text.ConvertToCodePage(codePage);
    return text;
}

// The bytes [start, end) of a text, as UTF-8.
std::string Piece(const core::String& text, uint32_t start, uint32_t end) {
    // Start and end count bytes, not characters, so the same arithmetic holds for UTF-16. The cut
    // keeps the text's own code page until Bytes converts it.
    core::String piece;
    piece.SetBytesInCodePage(text.CodePage(), int32_t(end - start), text.Buffer() + start);
    return Bytes(piece);
}

// --- The start tag --------------------------------------------------------------------

TEST(Scripts, TheStartTagCountsItselfAndTheText) {
    // The tag has 45 fixed bytes plus the digits of the number, and the digits count themselves.
    // For 951 bytes of text, 45 + 951 + 3 = 999. For 952, three digits would give 1000, which
    // needs four, so the result is 1001 and 1000 never occurs. The other pairs sit on the same
    // edge at 9999 and at a million.
    const std::vector<std::pair<uint64_t, uint64_t>> cases = {
        {0, 47}, {100, 148}, {951, 999}, {952, 1001}, {999949, 1000001}, {9950, 9999}, {9951, 10001}};
    for (const auto& [textBytes, number] : cases) {
        SCOPED_TRACE(textBytes);
        EXPECT_EQ(convert::ScriptEndPosition(textBytes), number);
        const std::string tag = convert::ScriptStartTag(textBytes);
        EXPECT_EQ(tag, "<SCRIPT TYPE=\"text/javascript\" ENDFILEPOS=+" + std::to_string(number) + " >");
        // The number is the tag's own length plus the text's.
        EXPECT_EQ(tag.size() + textBytes, number);
    }
    // 45 fixed bytes and two digits make 47; with the seven digits of 1000001 the tag has 52.
    EXPECT_EQ(convert::ScriptStartTag(0).size(), 47u);
    EXPECT_EQ(convert::ScriptStartTag(999949).size(), 52u);
}

// --- Cleaning -----------------------------------------------------------------------------

struct CleanCase {
    const char* what;
    const char* in;
    const char* out;
    // The number of the first line that was kept. Two dropped lines at the start turn 10 into 12,
    // while lines dropped at the end or comments removed inside leave it alone.
    int32_t lineAfter;  // given line 10
    int32_t error;      // the status's last error
    // The line in a message is where the string or comment was opened: a comment opened on the
    // third line of a text starting at 10 is reported at 12.
    const char* message;  // a piece of the message, or null
};

TEST(Scripts, CleaningTrimsLinesAndRemovesComments) {
    const std::vector<CleanCase> cases = {
        {"line ends become CR LF; empty lines at both ends go", "\r\n\r\n  var a = 1;  \r  b();\n\n  \n",
         "var a = 1;\r\nb();", 12, 0, nullptr},
        {"a first line opening a markup comment goes", "\n<!--\nfunction f_a() {}\n//-->", "function f_a() {}\r\n", 12, 0,
         nullptr},
        {"a blank-led first line opening a markup comment goes too", "  <!--  \n\t a();\t", "a();", 11, 0, nullptr},
        {"a first line shorter than a comment opening stays", "<!-\r\na();", "<!-\r\na();", 10, 0, nullptr},
        {"comments within and over lines", "a = 1; /* x */ b = 2; // c\n/* open\n still */ c = 3;",
         "a = 1;  b = 2; \r\n\r\n c = 3;", 10, 0, nullptr},
        {"a comment between two tokens keeps them apart", "return/*x*/a;", "return a;", 10, 0, nullptr},
        {"strings hide comment marks and escaped quotes", "s = 'it\\'s /* not */ a // string'; t = \"q\\\"\";",
         "s = 'it\\'s /* not */ a // string'; t = \"q\\\"\";", 10, 0, nullptr},
        {"a string not closed on its line", "s = 'open;\nt = 2;", "s = 'open;\r\nt = 2;", 10, 290,
         "string was not closed correctly (before end of line)\n     line: 0000010"},
        {"a comment never closed", "a();\n\n/* never\nclosed", "a();\r\n\r\n\r\n", 10, 293,
         "opened with /* was not closed\n     line: 0000012"},
    };
    for (const CleanCase& c : cases) {
      for (const int32_t codePage : kScanCodePages) {
        SCOPED_TRACE(std::string(c.what) + ", code page " + std::to_string(codePage));
        CapturedMessages messages;
        core::ReportStatus status;
        core::String out;
        int32_t line = 10;
        const bool ok =
            convert::CleanScriptText(line, out, status, nullptr, false, TextIn(c.in, codePage), Text("page.html"));
        // Cleaning answers in the code page it was given and does not settle on one of its own.
        EXPECT_EQ(out.CodePage(), codePage);
        // Checked for the failing cases too: the cleaned text is filled in even when the function
        // answers false.
        EXPECT_EQ(Bytes(out), c.out);
        EXPECT_EQ(line, c.lineAfter);
        EXPECT_EQ(status.lastError, c.error);
        EXPECT_EQ(ok, c.error == 0);
        if (c.message) {
            ASSERT_EQ(messages.All().size(), 1u);
            EXPECT_NE(messages.All()[0].find(c.message), std::string::npos) << messages.All()[0];
            EXPECT_NE(messages.All()[0].find("in file: page.html"), std::string::npos) << messages.All()[0];
        }
      }
    }
}

TEST(Scripts, KeepingLinesCarriesAnOpenCommentToTheNextText) {
    core::ReportStatus status;
    // Serves as input and output: the first call sets it when the text ends inside a comment, and
    // the second call starts inside that comment because it is set.
    bool open = false;
    int32_t line = 4;
    core::String out;
    // With lines kept, blanks and empty lines stay, and a removed comment leaves its line ends
    // behind. The three line ends of the input are all in the output, so later line numbers still
    // fit the source.
    EXPECT_TRUE(convert::CleanScriptText(line, out, status, &open, true, Text("\n  a();  \r\n/* open\r\nmore"),
                                         Text("page.asp")));
    EXPECT_EQ(Bytes(out), "\r\n  a();  \r\n\r\n");
    EXPECT_TRUE(open);
    // No leading line was dropped, so the number does not move.
    EXPECT_EQ(line, 4);
    EXPECT_TRUE(convert::CleanScriptText(line, out, status, &open, true, Text("still */ b();\n c"), Text("page.asp")));
    EXPECT_EQ(Bytes(out), " b();\r\n c");
    EXPECT_FALSE(open);
    // A comment left open is no error when the caller passes the flag; the cleaning cases above
    // pass null and get error 293 for it.
    EXPECT_EQ(status.lastError, 0);
}

// --- Global functions ---------------------------------------------------------------------

TEST(Scripts, GlobalFunctionsAreTheDeclarationsThatStartALine) {
  for (const int32_t codePage : kScanCodePages) {
    SCOPED_TRACE(codePage);
    core::ReportStatus status;
    convert::ScriptScan scan;
    int32_t line = 1;
    // Holds what must be told apart: braces inside strings, a function followed by code on its
    // line, a function as a value, one that starts behind other code, and a head spread over
    // lines. The accented letters and the euro sign take different numbers of bytes in the three
    // code pages, so offsets counted in the wrong encoding would cut the wrong pieces.
    const std::string script =
        "var s = '\xC3\xA9';\n"
        "function f_one(a, b) {\n  if (a) { return '}'; }\n  return b;\n}\n"
        "   function F_two() { return \"{\"; } var after = 2;\n"
        "var x = function () {};\n"
        "x(); function f_not() {}\n"
        "function\tf_three\n(c)\n{ return c; }\n"
        "function f_\xC3\xA9t\xC3\xA9('\xE2\x82\xAC') { return '\xC3\xA9'; }";
    ASSERT_TRUE(convert::ScanScript(TextIn(script, codePage), status, scan, line, Text("f.html")));
    // The two functions that do not start their line are absent, and the prefix is accepted as
    // "F_" too. The spans are cut from cleaned text, so indentation is gone and line ends are CR
    // LF. The span of F_two ends at its brace, without the statement behind it.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"f_one", "function f_one(a, b) {\r\nif (a) { return '}'; }\r\nreturn b;\r\n}"},
        {"F_two", "function F_two() { return \"{\"; }"},
        {"f_three", "function\tf_three\r\n(c)\r\n{ return c; }"},
        {"f_\xC3\xA9t\xC3\xA9", "function f_\xC3\xA9t\xC3\xA9('\xE2\x82\xAC') { return '\xC3\xA9'; }"},
    };
    ASSERT_EQ(scan.functions.Size(), expected.size());
    // Spans are byte offsets into the cleaned text, in its own encoding.
    for (uint32_t i = 0; i < expected.size(); ++i) {
        const convert::ScriptFunctionSpan& span = *scan.functions.Get(i);
        EXPECT_EQ(Bytes(span.name), expected[i].first);
        EXPECT_EQ(Piece(scan.text, span.start, span.end), expected[i].second);
    }
  }
}

// One malformed script with the error and line it must report. The line is that of the function's
// start: a body left open over three lines is reported at 20, not at the end of the text.
struct FunctionErrorCase {
    const char* what;
    const char* script;
    int32_t error;
    int32_t line;  // given line 20
};

TEST(Scripts, MalformedGlobalFunctionsStopTheScan) {
    const std::vector<FunctionErrorCase> cases = {
        {"a name without the prefix", "var a;\nfunction g() {}", 292, 21},
        {"no name at all", "function () {}", 292, 20},
        {"no argument list", "function f_a {}", 294, 20},
        {"an argument list never closed", "function f_a(a, b {}", 294, 20},
        {"a second argument list", "function f_a()() {}", 294, 20},
        {"something between the list and the body", "function f_a() x {}", 294, 20},
        {"a body never closed", "function f_a() {\nif (x) {\n}", 291, 20},
    };
    for (const FunctionErrorCase& c : cases) {
      for (const int32_t codePage : kScanCodePages) {
        SCOPED_TRACE(std::string(c.what) + ", code page " + std::to_string(codePage));
        CapturedMessages messages;
        core::ReportStatus status;
        convert::ScriptScan scan;
        int32_t line = 20;
        EXPECT_FALSE(convert::ScanScript(TextIn(c.script, codePage), status, scan, line, Text("f.html")));
        EXPECT_EQ(status.lastError, c.error);
        // The failure is recorded in the caller's status and in the scan's own, which is how one
        // scan can be judged apart from earlier ones.
        EXPECT_EQ(scan.status.lastError, c.error);
        // The scan stops at its first fault, so one message is all there may be.
        ASSERT_EQ(messages.All().size(), 1u);
        char expectedLine[32];
        // The messages pad line numbers to seven digits: 21 is written as 0000021.
        std::snprintf(expectedLine, sizeof expectedLine, "line: %07d", c.line);
        EXPECT_NE(messages.All()[0].find(expectedLine), std::string::npos) << messages.All()[0];
      }
    }
}

TEST(Scripts, ACleanScriptKeepsAnEarlierError) {
    core::ReportStatus status;
    // Any earlier error will do here. A scan that judged itself by the caller's status would fail
    // on this faultless script.
    status.lastError = 24;
    convert::ScriptScan scan;
    int32_t line = 1;
    EXPECT_TRUE(convert::ScanScript(Text("function f_a() {}"), status, scan, line, Text("f.html")));
    EXPECT_EQ(status.lastError, 24);
    EXPECT_EQ(scan.functions.Size(), 1u);
    // A failing scan tells its own failure apart all the same.
    convert::ScriptScan failing;
    // The caller's status already holds an error at this point, so the answer has to come from
    // this scan alone.
    EXPECT_FALSE(convert::ScanScript(Text("function g() {}"), status, failing, line, Text("f.html")));
}

// --- The script element ----------------------------------------------------------------

// The SCRIPT tags of a stream: (tag position, its number).
std::vector<std::pair<size_t, uint64_t>> ScriptTags(const std::string& stream) {
    std::vector<std::pair<size_t, uint64_t>> tags;
    const std::string start = "<SCRIPT TYPE=\"text/javascript\" ENDFILEPOS=+";
    // The search goes on one byte behind each hit, and find's npos ends the loop. The number is
    // read with stoull, which stops at the blank before the closing bracket.
    for (size_t at = stream.find(start); at != std::string::npos; at = stream.find(start, at + 1)) {
        tags.emplace_back(at, std::stoull(stream.substr(at + start.size())));
    }
    return tags;
}

TEST(Scripts, InlineScriptsAreWrittenBetweenAGeneratedTagAndItsEnd) {
    CapturedMessages messages;
    Build build;
    // The first script is wrapped in a markup comment and the second has its type in capitals;
    // both must be taken. The accented letter ahead of f_b shifts its place by one byte against a
    // count in characters, and f_no starts behind other code, so it gets no entry.
    const std::string stream = build.Convert(
        "inline.html",
        "<p>x</p><script type=\"text/javascript\">\n<!--\nfunction f_a(x) {\n  return x + 1; // one more\n}\n"
        "//-->\n</script><p>between</p>"
        "<script type=\"TEXT/JAVASCRIPT\">var s = \"\\\"\xC3\xA9\\\"\"; function f_no() {}\n"
        "function f_b() { return s < 2 && s > 1; }</script><p>after</p>");
    EXPECT_TRUE(messages.All().empty()) << messages.All()[0];
    const auto tags = ScriptTags(stream);
    ASSERT_EQ(tags.size(), 2u) << stream;
    for (const auto& [at, number] : tags) {
        // The number counts from the tag's first byte, so adding it to the tag's position must
        // land on the end tag.
        EXPECT_EQ(stream.compare(at + number, 9, "</SCRIPT>"), 0) << stream.substr(at);
    }
    EXPECT_EQ(stream.find("<script"), std::string::npos) << stream;
    EXPECT_NE(stream.find("</SCRIPT><p>between</p>"), std::string::npos) << stream;

    const std::vector<ScriptEntry> entries = build.Entries();
    ASSERT_EQ(entries.size(), 2u);
    // Keys are the function names with a brace in front. The removed comment leaves the blank that
    // stood before it, and the comparison signs reach the stream unescaped.
    const std::vector<std::pair<std::string, std::string>> functions = {
        {"{f_a", "function f_a(x) {\r\nreturn x + 1; \r\n}"},
        {"{f_b", "function f_b() { return s < 2 && s > 1; }"},
    };
    for (size_t i = 0; i < functions.size(); ++i) {
        SCOPED_TRACE(functions[i].first);
        // Each of the two scripts has one global function, so entry i belongs to tag i.
        const ScriptEntry& e = entries[i];
        EXPECT_EQ(e.key, functions[i].first);
        const std::vector<uint32_t> span = e.Tag(kTag8);
        ASSERT_EQ(span.size(), 2u);
        EXPECT_EQ(stream.substr(span[0], span[1]), functions[i].second);
        // The script's span is its whole cleaned text.
        const std::vector<uint32_t> text = e.Tag(kTag9);
        ASSERT_EQ(text.size(), 2u);
        // The cleaned text begins right behind the closing " >" of the generated tag, with nothing
        // between.
        const size_t tagEnd = stream.find(" >", tags[i].first) + 2;
        EXPECT_EQ(text[0], tagEnd);
        EXPECT_EQ(text[0] + text[1], tags[i].first + tags[i].second);
        EXPECT_EQ(e.Tag(kTag3), std::vector<uint32_t>{0});
        // Tag 4 is set only for functions in a frame, so its absence marks the main text.
        EXPECT_FALSE(e.Has(kTag4));
    }
}

TEST(Scripts, AFailedCheckKeepsTheScriptAndOtherScriptsLeaveNoCode) {
    CapturedMessages messages;
    Build build;
    // Four elements are unsupported: another script type, a "src", no type at all, and JSON data.
    // The first one has the right type but fails the prefix check, which is a different path with
    // a different result.
    const std::string stream = build.Convert(
        "kept.html",
        "<p>before</p><script type=\"text/javascript\">function g() { return 1; }</script>\n"
        "<script type=\"text/vbscript\">MsgBox \"hi\"</script>\n"
        "<script type=\"text/javascript\" src=\"lib.js\">fallback()</script><script>plain()</script>"
        "<script type=\"application/ld+json\">{\"a\": 1}</script><p>after</p>");
    // A failed check leaves the element as it was; a script of another
    // type, without a type or with a "src" loses its tags and its content:
    // its code never shows as text.
    EXPECT_NE(stream.find("<script type=\"text/javascript\">function g() { return 1; }</script>"), std::string::npos)
        << stream;
    for (const char* gone : {"MsgBox", "vbscript", "fallback()", "plain()", "\"a\": 1", "lib.js"}) {
        EXPECT_EQ(stream.find(gone), std::string::npos) << gone << " in " << stream;
    }
    EXPECT_NE(stream.find("<p>before</p>"), std::string::npos) << stream;
    EXPECT_NE(stream.find("<p>after</p>"), std::string::npos) << stream;
    EXPECT_EQ(build.lastDocumentError, convert::kErrorFunctionPrefix);
    EXPECT_EQ(messages.Count("function prefix 'f_' is missing"), 1);
    EXPECT_EQ(messages.Count("only scripts with <script type=\"text/javascript\"> are supported"), 4);
    EXPECT_EQ(messages.Count("line: 0000002"), 1);
    // The function without the prefix must not leave an entry behind, even though its element
    // stays in the stream.
    EXPECT_EQ(build.Scripts().EntryCount(), 0u);
}

TEST(Scripts, AScriptFileIsASourceOfTheBook) {
    CapturedMessages messages;
    Build build;
    build.folder.Write("lib.js", "function f_lib() {}");
    const std::string path = build.folder.Write(
        "page.html", "<html><body><script type=\"text/javascript\" src=\"lib.js\"></script></body></html>");
    bookdb::BuildContext context(converttest::Utf16(path));
    // The context is enabled and given its main source before the builder gets it, so it can
    // record files while the page is added.
    context.SetEnabled(true);
    ASSERT_TRUE(context.AddMainSource());
    build.builder.buildContext = &context;
    EXPECT_TRUE(build.builder.AddContentFile(converttest::Utf16(path), core::kCodePageUtf8, 1, 0, false));
    // The file counts as a source although the element naming it is not supported and is warned
    // about just below.
    ASSERT_EQ(context.FileCount(bookdb::kSourceScript), 1u);
    EXPECT_EQ(messages.Count("only scripts with <script type=\"text/javascript\"> are supported"), 1);
}

TEST(Scripts, AScriptWithASyntaxErrorIsWrittenAndWarnedAtItsLine) {
    CapturedMessages messages;
    Build build;
    const std::string stream =
        build.Convert("syntax.html", "<p>a</p>\n<script type=\"text/javascript\">\n\n  var a = ;\n</script>");
    // The line end before the closing tag was trimmed, so the generated end tag follows the
    // statement directly.
    EXPECT_NE(stream.find("var a = ;</SCRIPT>"), std::string::npos) << stream;
    ASSERT_EQ(messages.Count("Some syntax error happened in a script"), 1);
    EXPECT_EQ(messages.Count("line: 0000004"), 1) << messages.All()[0];
}

TEST(Scripts, AGlobalFunctionNameIsUsedOnceInTheBuild) {
    CapturedMessages messages;
    Build build;
    // The bytes of the first page are kept because the surviving entry must still point into them
    // after the second page is converted.
    const std::string first =
        build.Convert("one.html", "<script type=\"text/javascript\">function f_same() { return 1; }</script>");
    build.Convert("two.html", "<script type=\"text/javascript\">function f_same() { return 2; }</script>");
    EXPECT_EQ(messages.Count("Following function name was already used: f_same\n"), 1) << messages.All()[0];
    // The clash is looked up in the builder's status, as it arises between two documents of one
    // build.
    EXPECT_EQ(build.builder.status.lastError, convert::kErrorGlobalFunctionUsed);
    // The first definition keeps the entry, with one span.
    const std::vector<uint32_t> span = EntryOf(build.Entries(), "{f_same").Tag(kTag8);
    ASSERT_EQ(span.size(), 2u);
    // The body returning 1 proves that the second definition did not replace the place stored for
    // the first.
    EXPECT_EQ(first.substr(span[0], span[1]), "function f_same() { return 1; }");
}

TEST(Scripts, FunctionsOfASubFrameAreRelativeToItsText) {
    Build build;
    // Gives the frame a start other than zero; at zero, offsets into the stream and into the
    // frame's text would be the same.
    build.Convert("main.html", "<p>The main text comes first.</p>");
    bool created = false;
    convert::TextDocument* frame = build.builder.FindTextDocument(converttest::Utf16("frame.html"), created);
    ASSERT_TRUE(created);
    const uint32_t base = uint32_t(build.Stream().size());
    // Has to be set before the conversion, since the offsets in the index are reckoned from it.
    frame->start = base;
    const std::string text =
        build.Convert("frame.html", "<script type=\"text/javascript\">function f_in() {}</script>", 0);
    const ScriptEntry e = EntryOf(build.Entries(), "{f_in");
    const std::vector<uint32_t> span = e.Tag(kTag8);
    ASSERT_EQ(span.size(), 2u);
    // Convert answers only the bytes it added, which here are the frame's whole text, so the
    // offsets apply to them without the base.
    EXPECT_EQ(text.substr(span[0], span[1]), "function f_in() {}");
    // The function opens its script, so the function and the cleaned text start at the same place.
    EXPECT_EQ(e.Tag(kTag9)[0], span[0]);
    EXPECT_EQ(e.Tag(kTag4), std::vector<uint32_t>{1});
}

TEST(Scripts, FunctionsOfAFrameFileAreRelativeToItsText) {
    Build build;
    build.Convert("main.html", "<p>The main text comes first.</p>");
    // Something in the secondary stream before the frame.
    ASSERT_TRUE(build.builder.WriteBytes(build.builder.frameStream, "<body>earlier</body>", 20));
    const std::string path = build.folder.Write(
        "frame.html", "<html><body><p>x</p><script type=\"text/javascript\">function f_frame() {}</script></body></html>");
    convert::SlaveFrameRecord frame;
    frame.contentPath = converttest::Utf16(path);
    EXPECT_TRUE(build.builder.AddFrameFile(frame));
    const std::string secondary = converttest::StreamBytes(build.builder.frameStream);
    // AddFrameFile has just added its text document, so it is the last one.
    const convert::TextDocument& text = build.builder.textDocuments.At(build.builder.textDocuments.Count() - 1);
    EXPECT_EQ(text.start, 20u);
    const ScriptEntry e = EntryOf(build.Entries(), "{f_frame");
    const std::vector<uint32_t> span = e.Tag(kTag8);
    ASSERT_EQ(span.size(), 2u);
    // Here the whole secondary stream is at hand, so the frame's start of 20 has to be added to
    // reach the function.
    EXPECT_EQ(secondary.substr(text.start + span[0], span[1]), "function f_frame() {}");
    EXPECT_EQ(e.Tag(kTag4), std::vector<uint32_t>{build.builder.textDocuments.Count() - 1});
}

// --- ASP pages ------------------------------------------------------------------------------

const char kPage[] =
    "<%@ Language=JavaScript Codepage=65001 %>\r\n"
    "<html><body>\r\n"
    "<% var n = 2; /* an open\r\n"
    "comment %>text inside it\r\nover two lines\r\n"
    "<% still */ var s = '%'; %>\r\n"
    "<p><%= n %> caf\xC3\xA9</p>\r\n"
    "</body></html>";

// The directive is reduced to one set form without its code page. The comment opened in the first
// block runs over the text to the next block: all of it goes, but its line ends stay, so every
// later line keeps its number. The "%" in the string ends no block, as no bracket follows it.
const char kWrittenPage[] =
    "<%@Language=Javascript%>\r\n"
    "<html><body>\r\n"
    "<% var n = 2; \r\n%>\r\n\r\n"
    "<% var s = '%'; %>\r\n"
    "<p><%= n %> caf\xC3\xA9</p>\r\n"
    "</body></html>";

// The builder is declared first and has therefore started before messages are captured. The tests
// that count messages rely on one page per object.
struct AspBuild {
    scripttest::Build build;
    CapturedMessages messages;
    bool converted = false;

    // Converts the page through the builder; the secondary stream's bytes.
    std::string Convert(const std::string& page, bool asScript) {
        // Set before the page is added, because it decides whether byte code or text goes into the
        // secondary stream.
        build.builder.aspAsScript = asScript ? 1 : 0;
        const std::string path = build.folder.Write("page.asp", page);
        converted = build.builder.AddContentFile(converttest::Utf16(path), core::kCodePageUtf8, 1, 0, false);
        return converttest::StreamBytes(build.builder.frameStream);
    }
};

TEST(Scripts, AnAspPageStandsInTheSecondaryStreamNormalised) {
    AspBuild asp;
    const std::string written = asp.Convert(kPage, false);
    EXPECT_TRUE(asp.converted);
    EXPECT_EQ(written, kWrittenPage);
    EXPECT_EQ(asp.build.builder.status.lastError, 0);
    EXPECT_EQ(asp.build.builder.status.lastWarning, 0);
    // The page goes to the secondary stream alone; the main stream stays empty until the book is
    // built.
    EXPECT_EQ(asp.build.Stream(), "");

    // The build-book step appends it behind the main text.
    convertbook::BookFolder folder;
    asp.build.builder.title = Text("Pages");
    ASSERT_EQ(convert::BuildBook(asp.build.builder, converttest::Utf16(folder.Book("page.ruxa")), 2, 2, 0,
                                 core::kCodePageUtf8, 1, false, nullptr),
              1)
        << [&] {
               std::string all;
               for (const std::string& m : asp.messages.All()) all += m;
               return all;
           }();
    convertbook::ReadBook book;
    // Record 0 counts the main text only; the text records hold the page
    // behind it.
    if (!book.Load(folder.Book("page.ruxa"))) {
        // Load compares the text with the length in record 0, which leaves out the page, so this
        // one problem is expected. Any other problem ends the test.
        ASSERT_EQ(book.problem, "text length differs from record 0");
    }
    // No main content was converted, so the main text of the finished book consists of the closing
    // tags alone.
    const std::string mainText = "</body></html>";
    EXPECT_EQ(book.zero.textLength, mainText.size());
    EXPECT_EQ(book.text, mainText + kWrittenPage);
}

TEST(Scripts, AnAspPageCanStandAsItsByteCode) {
    AspBuild asp;
    const std::string written = asp.Convert(kPage, true);
    EXPECT_TRUE(asp.converted);
    script::ScriptCode code;
    script::ScriptCodeReader reader;
    // The byte code is fed in one piece, and the reader must accept all of it before the literals
    // are looked at.
    ASSERT_EQ(reader.Feed(code, reinterpret_cast<const uint8_t*>(written.data()), uint32_t(written.size()),
                          core::kCodePageUtf16),
              script::kReadOk);
    // The stream ends where the byte code does.
    EXPECT_TRUE(reader.Finished());
    // Keeps the four reads below in range; further literals may follow.
    ASSERT_GE(code.literals.Size(), 4u);
    std::vector<std::string> runs;
    for (uint32_t i = 0; i < 4; ++i) {
        core::String run;
        code.literals.Get(i)->ToString(run);
        runs.push_back(Bytes(run));
    }
    // The text runs between the blocks in page order. The page opens with its directive, so the
    // first run is empty, and of the text inside the comment only the two line ends are left.
    EXPECT_EQ(runs, (std::vector<std::string>{"", "\r\n<html><body>\r\n", "\r\n\r\n", "\r\n<p>"}));
    EXPECT_NE(code.code.Size(), 0u);
}

// One page with the error and warning it must leave. An error keeps the page out of the stream,
// while a warning still lets it through.
struct AspErrorCase {
    const char* what;
    const char* page;
    int32_t error;
    int32_t warning;
    const char* message;  // null: no message
    const char* written;  // the secondary stream's start
};

TEST(Scripts, AspPagesAreCheckedBeforeAnythingIsWritten) {
    // In the first case a second block opens before the first has ended, and the line named is
    // that of the block left open. The directive without a code page also has blanks around its
    // equals sign and is in capitals, yet it is accepted and written in the set form.
    const std::vector<AspErrorCase> cases = {
        {"a block never closed", "<%@ Language=JavaScript Codepage=65001 %>\r\nA\r\n<% open\r\n<% x %>", 204, 0,
         "ASP ending tag '%>' is missing, opened at\n     line: 0000003", ""},
        {"no block", "<html>plain</html>", 205, 0, "ASP first line should be like", ""},
        {"a first block that is no directive", "\n\n<% var a = 1; %>", 205, 0, "line: 0000003", ""},
        {"a directive without a code page", "<%@ LANGUAGE = JAVASCRIPT %>\r\n<p>x</p>", 0, 91,
         "ASP first line should contain 'Codepage=charset'", "<%@Language=Javascript%>\r\n<p>x</p>"},
        // The compiler reads "%>" outside a block as text, and so does the check.
        {"a block end mark in the text", "<%@ Language=JavaScript Codepage=65001 %><p>100%> 90 <% a = 1; %>%></p>", 0,
         0, nullptr, "<%@Language=Javascript%><p>100%> 90 <% a = 1; %>%></p>"},
    };
    for (const AspErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        AspBuild asp;
        const std::string written = asp.Convert(c.page, false);
        EXPECT_EQ(asp.build.builder.status.lastError, c.error);
        EXPECT_EQ(asp.build.builder.status.lastWarning, c.warning);
        EXPECT_EQ(asp.converted, c.error == 0);
        if (c.message) {
            EXPECT_EQ(asp.messages.Count(c.message), 1) << (asp.messages.All().empty() ? "" : asp.messages.All()[0]);
        } else {
            // A page without faults still brings one message, so the expected count is 1 and not
            // 0.
            EXPECT_EQ(asp.messages.All().size(), 1u) << asp.messages.All().back();  // the file's info
        }
        if (c.error != 0) {
            // The checks run over the whole page first, so a fault near its end leaves no
            // half-written page behind.
            EXPECT_EQ(written, "");
        } else {
            // A search backwards from position 0 can only match at the very start, so this tests
            // how the text begins.
            EXPECT_EQ(written.rfind(c.written, 0), 0u) << written;
        }
    }
}

TEST(Scripts, AnAspPageWithASyntaxErrorStaysAsText) {
    AspBuild asp;
    const std::string page = "<%@ Language=JavaScript Codepage=65001 %>\r\n<p>\r\n<% var = ; %></p>";
    // Byte code is asked for, but the faulty block prevents it. The page is then written as
    // normalised text and the conversion still succeeds with a warning.
    const std::string written = asp.Convert(page, true);
    EXPECT_TRUE(asp.converted);
    EXPECT_EQ(written, "<%@Language=Javascript%>\r\n<p>\r\n<% var = ; %></p>");
    EXPECT_EQ(asp.messages.Count("Some syntax error happened in a script"), 1);
    EXPECT_EQ(asp.messages.Count("line: 0000003"), 1) << asp.messages.All()[0];
}

}  // namespace
