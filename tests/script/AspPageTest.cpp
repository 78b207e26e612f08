// ASP page conversion: text runs become numbered literals and writes,
// code blocks are copied, "=" blocks become writes, the directive is
// required, and compile errors name the page's line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "script/AspPageConverter.h"
#include "script/ScriptCompile.h"

namespace {

using script_test::Plain;
using script_test::Wide;

// What a conversion produced: chunks are the pieces of generated script in order, and runs are the
// page's literal texts, which the script refers to by index.
struct Converted {
    bool ok;
    std::vector<std::u16string> chunks;
    std::vector<std::u16string> runs;
};

// Runs the converter over the whole page. The cuts are offsets at which the source text is split
// into separate pieces, so a test can show that the result does not depend on how the page is
// stored.
Converted Convert(const std::u16string& page, std::vector<size_t> cuts = {}) {
    script::CompositeTextSource source;
    script_test::FillSource(source, page, cuts);
    script::AspPageConverter converter;
    Converted result{};
    result.ok = converter.Run(0, 0, int32_t(page.size()), &source);
    // The texts are copied out as plain strings because the converter and the source are local and
    // end with this function.
    for (uint32_t i = 0; i < converter.Chunks().Size(); ++i) result.chunks.push_back(Plain(*converter.Chunks().Get(i)));
    for (uint32_t i = 0; i < converter.TextRuns().Size(); ++i)
        result.runs.push_back(Plain(*converter.TextRuns().Get(i)));
    return result;
}

// The first half of the write of a text run; the run's number and the closing parenthesis follow
// as a separate chunk.
const std::u16string kWrite = u"Response.Write (__litteralstr ";

std::u16string Number(size_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

TEST(AspPageConverter, FivePieceExample) {
    const std::u16string page = u"A<%@Language=Javascript%>B\n<%=x%>C";
    // The cuts fall inside the syntax: 2 splits the opening <%, 10 and 20 the directive, 26 parts
    // B from its line feed, and 30 parts the = from x.
    for (const auto& cuts : {std::vector<size_t>{}, std::vector<size_t>{1, 2, 3, 10, 20, 26, 27, 30}}) {
        const Converted result = Convert(page, cuts);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.runs, (std::vector<std::u16string>{u"A", u"B\n", u"C"}));
        // A is run 0 and gives the first write, and the directive itself gives nothing. "B\n" is
        // run 1, whose line feed adds a line break to the script after the write. The = block
        // becomes a write with the = replaced by a space, and C is run 2.
        EXPECT_EQ(result.chunks, (std::vector<std::u16string>{kWrite, u"0);", kWrite, u"1);", u"\r\n",
                                                               u"Response.Write (", u" x);", kWrite, u"2);"}));
    }
}

TEST(AspPageConverter, PageStartingWithTheDirective) {
    // Blanks and a line break around the directive are accepted. The text before it counts as run
    // 0 although the page starts with the block, so "text" is run 1.
    const Converted result = Convert(u"<% @Language=Javascript\r\n %>text");
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.runs, (std::vector<std::u16string>{u"", u"text"}));
    EXPECT_EQ(result.chunks, (std::vector<std::u16string>{kWrite, u"0);", kWrite, u"1);"}));
}

TEST(AspPageConverter, LineFeedsBecomeLineBreaksInChunksOfFourteen) {
    const Converted result = Convert(u"<%@Language=Javascript%>" + std::u16string(30, u'\n'));
    ASSERT_TRUE(result.ok);
    // Two writes of two chunks each make four; the 30 line feeds follow as 14, 14 and 2 line
    // breaks in chunks 4 to 6.
    ASSERT_EQ(result.chunks.size(), 7u);
    std::u16string pairs14;
    for (int i = 0; i < 14; ++i) pairs14 += u"\r\n";
    EXPECT_EQ(result.chunks[4], pairs14);
    EXPECT_EQ(result.chunks[5], pairs14);
    EXPECT_EQ(result.chunks[6], u"\r\n\r\n");
}

TEST(AspPageConverter, BlocksAreCopiedAndEqualsBlocksWrite) {
    // In the second block only the first = is replaced: two blanks before it, its own place and
    // the blank after it give four spaces before b, while == stays. The line feed in the last
    // block is copied with the code and adds no separate line break.
    const Converted result = Convert(u"<%@Language=Javascript%><%=a%><%  = b == c %><% x = 1;\ny(); %>tail");
    ASSERT_TRUE(result.ok);
    // The empty text between two blocks is a run too.
    EXPECT_EQ(result.chunks,
              (std::vector<std::u16string>{kWrite, u"0);", kWrite, u"1);", u"Response.Write (", u" a);", kWrite,
                                           u"2);", u"Response.Write (", u"    b == c );", kWrite, u"3);",
                                           u" x = 1;\ny(); ", kWrite, u"4);"}));
    EXPECT_EQ(result.runs, (std::vector<std::u16string>{u"", u"", u"", u"", u"tail"}));
}

TEST(AspPageConverter, EqualsBlocksOfEveryLengthWrite) {
    // Rewritten "=" blocks are generated text: short ones share a block,
    // long ones have their own; none may disturb another or the runs.
    std::u16string page = u"<%@Language=Javascript%>";
    // The empty texts before and after the directive are runs 0 and 1.
    std::vector<std::u16string> expected{kWrite, u"0);", kWrite, u"1);"};
    const size_t lengths[] = {1, 3, 200, 511, 600, 5000, 2, 1500, 40, 40, 40, 3000};
    for (size_t i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        // Each block repeats its own letter, from a to l, so text that strays from one block into
        // another shows up in the comparison.
        const std::u16string expression(lengths[i], char16_t(u'a' + i));
        page += u"<%\t=" + expression + u"%>r";
        expected.push_back(u"Response.Write (");
        expected.push_back(u"\t " + expression + u");");
        expected.push_back(kWrite);
        // Runs 0 and 1 are already taken, so the r after block i is run i + 2.
        expected.push_back(Number(i + 2) + u");");
    }
    // The cut at 30 splits the first closing %>: the directive takes 24 characters, and <%, the
    // tab, the = and one letter take five more, which puts the % at 29 and the > at 30.
    for (const auto& cuts : {std::vector<size_t>{}, std::vector<size_t>{30, 31, 900, 5000}}) {
        const Converted result = Convert(page, cuts);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.chunks, expected);
        EXPECT_EQ(result.runs.size(), sizeof lengths / sizeof lengths[0] + 2);
    }
}

TEST(AspPageConverter, Failures) {
    const struct {
        const char* name;
        std::u16string page;
    } cases[] = {
        {"no directive", u"just text"},
        {"no directive before the end", u"text <% x = 1; %> more"},
        {"first block is not the directive", u"<%@Language=VBScript%>"},
        {"directive in another case", u"<%@language=Javascript%>"},
        {"unclosed block", u"<%@Language=Javascript%>text<% x = 1;"},
        {"empty page", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Convert(c.page).ok);
        script::CompositeTextSource source;
        source.AddChunk(Wide(c.page));
        script::ScriptPageRequest request;
        request.end = int32_t(c.page.size());
        script::ScriptCode code;
        script::ScriptCompileError error;
        // A page that cannot be converted gives 1, unlike the 11 that a script error in a
        // converted page gives in the last test.
        EXPECT_EQ(script::CompileScriptPage(request, &source, code, error), 1);
    }
    script::AspPageConverter converter;
    EXPECT_FALSE(converter.Run(0, 0, 5, nullptr));
    script::CompositeTextSource source;
    source.AddChunk(Wide(u"<%@Language=Javascript%>"));
    // The page is valid here, so the failure comes from the negative end alone.
    EXPECT_FALSE(converter.Run(0, 0, -1, &source));
}

TEST(AspPageConverter, CompiledPageWritesItsRuns) {
    // The loop opens its brace in one block and closes it in another, so the page compiles only if
    // all generated chunks are parsed as one script.
    const std::u16string page = u"<h1>Title</h1>\n<%@Language=Javascript%>\n<% for (var i = 0; i < 3; i++) { %>row<%= i %>\n<% } %>end";
    script::CompositeTextSource source;
    source.AddChunk(Wide(page));
    script::ScriptPageRequest request;
    request.end = int32_t(page.size());
    script::ScriptCode code;
    script::ScriptCompileError error;
    ASSERT_EQ(script::CompileScriptPage(request, &source, code, error), 0) << error.code;
    // The page's runs take the first places of the literal table in page order, which is what lets
    // the generated writes address them by number.
    ASSERT_GE(code.literals.Size(), 5u);
    EXPECT_TRUE(Plain(*code.literals.Get(0)) == u"<h1>Title</h1>\n");
    EXPECT_TRUE(Plain(*code.literals.Get(1)) == u"\n");
    EXPECT_TRUE(Plain(*code.literals.Get(2)) == u"row");
    EXPECT_TRUE(Plain(*code.literals.Get(3)) == u"\n");
    EXPECT_TRUE(Plain(*code.literals.Get(4)) == u"end");
    // The write of run 0 comes first: Response . Write, integer 0, literal operator, call.
    ASSERT_GE(code.code.Size(), 16u);
    EXPECT_EQ(code.Word(7), 0x01000007u);
    EXPECT_EQ(code.Word(8), 0u);
    EXPECT_EQ(code.Word(10), 72u);
}

TEST(AspPageConverter, CompileErrorNamesThePagesLine) {
    const std::u16string page = u"line 1\r\n<%@Language=Javascript%>line 2\nline 3 <% x = 1;\n y = ; %>";
    script::CompositeTextSource source;
    source.AddChunk(Wide(page));
    script::ScriptPageRequest request;
    request.end = int32_t(page.size());
    script::ScriptCode code;
    script::ScriptCompileError error;
    EXPECT_EQ(script::CompileScriptPage(request, &source, code, error), 11);
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.line, 4);
    // The value after = is missing, so the token reported is the semicolon found in its place.
    EXPECT_TRUE(Plain(error.token) == u";");

    // A top-level return in a page is error 6.
    const std::u16string returning = u"<%@Language=Javascript%><% return; %>";
    script::CompositeTextSource other;
    other.AddChunk(Wide(returning));
    // The request is used again, so its end must be set to the length of the new page.
    request.end = int32_t(returning.size());
    script::ScriptCode code2;
    EXPECT_EQ(script::CompileScriptPage(request, &other, code2, error), 11);
    EXPECT_EQ(error.code, 6);
}

}  // namespace
