// The serialized form of ScriptCode, its reader, literals and labels.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptTestSupport.h"
#include "core/Allocation.h"
#include "core/ByteBuffer.h"
#include "script/ScriptCompile.h"

namespace {

using script_test::Plain;
using script_test::Wide;
using Bytes = std::vector<uint8_t>;

// Literals are written in the given code page while the rest of the form stays the same. Failures
// here are EXPECTs, so the caller still gets the bytes and its own comparison reports the
// difference too.
Bytes Serialized(const script::ScriptCode& code, int32_t codePage) {
    core::ByteBuffer buffer;
    EXPECT_TRUE(code.Serialize(buffer, codePage));
    EXPECT_TRUE(buffer.Ok());
    Bytes bytes(buffer.Size());
    // An empty buffer is skipped, as data() of an empty vector may be null.
    if (!bytes.empty()) buffer.Bytes().ReadRange(0, buffer.Size(), bytes.data());
    return bytes;
}

// Compares the parts that are serialized: words, functions, symbols and literals. Each size is
// asserted before its loop, so Get(i) stays within both tables. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void ExpectSame(const script::ScriptCode& a, const script::ScriptCode& b) {
    ASSERT_EQ(a.code.Size(), b.code.Size());
    for (uint32_t i = 0; i < a.code.Size(); ++i) EXPECT_EQ(a.Word(i), b.Word(i));
    ASSERT_EQ(a.functions.Size(), b.functions.Size());
    for (uint32_t i = 0; i < a.functions.Size(); ++i) {
        EXPECT_EQ(a.functions.Get(i)->start, b.functions.Get(i)->start);
        EXPECT_EQ(a.functions.Get(i)->end, b.functions.Get(i)->end);
    }
    ASSERT_EQ(a.symbols.Size(), b.symbols.Size());
    for (uint32_t i = 0; i < a.symbols.Size(); ++i) {
        const auto &x = *a.symbols.Get(i), &y = *b.symbols.Get(i);
        EXPECT_EQ(x.scope, y.scope);
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.function, y.function);
    }
    ASSERT_EQ(a.literals.Size(), b.literals.Size());
    for (uint32_t i = 0; i < a.literals.Size(); ++i) EXPECT_TRUE(Plain(*a.literals.Get(i)) == Plain(*b.literals.Get(i)));
}

// Reads the bytes whole, byte by byte and in 7-byte pieces; each read must
// finish and give the same code.
void ExpectReadsBack(const script::ScriptCode& code) {
    const Bytes bytes = Serialized(code, core::kCodePageUtf16);
    // With one-byte pieces, each varint, word and literal of more than one byte is cut at every
    // place it can be, so the reader must carry partial values from one Feed to the next.
    for (const size_t piece : {bytes.size(), size_t(1), size_t(7)}) {
        SCOPED_TRACE(piece);
        // Each piece size needs a new code and a new reader: the reader keeps its place between
        // feeds, and a code that already holds words is refused.
        script::ScriptCode back;
        script::ScriptCodeReader reader;
        for (size_t at = 0; at < bytes.size(); at += piece) {
            const uint32_t n = uint32_t(std::min(piece, bytes.size() - at));
            // kReadOk means only that nothing is wrong so far. It is also the result while data is
            // still to come, hence the separate check of Finished() after the last piece.
            ASSERT_EQ(reader.Feed(back, bytes.data() + at, n, core::kCodePageUtf16), script::kReadOk);
        }
        EXPECT_TRUE(reader.Finished());
        ExpectSame(code, back);
    }
}

TEST(ScriptCode, EmptyScriptSerializes) {
    script::ScriptCode code;
    script::ScriptCompileError error;
    // Without a name in the last argument no symbol is made, so the symbol count below is 0.
    ASSERT_TRUE(script::CompileScriptText(Wide(u""), code, error, nullptr));
    // After the four version bytes come varints, low seven bits first, with the high bit set on
    // the last byte. They count symbols, functions, words, literals, then give the code page and
    // the total literal bytes. 69 7B 83 is 105 + 123 * 128 + 3 * 16384 = 65001.
    EXPECT_EQ(Serialized(code, 65001), (Bytes{0, 0, 0, 1, 0x80, 0x80, 0x80, 0x80, 0x69, 0x7B, 0x83, 0x80}));
    ExpectReadsBack(code);
}

// The expected bytes are spelled out because a round trip alone would miss an error that writer
// and reader share.
TEST(ScriptCode, SmallScriptSerializesAsWrittenByHand) {
    script::ScriptCode code;
    script::ScriptCompileError error;
    const core::WideString event(u"event");
    // The event name makes a symbol of kind 2 and takes literal 0, so the script's own literals
    // start at 1.
    ASSERT_TRUE(script::CompileScriptText(Wide(u"if (a) x = '\u00e9';"), code, error, &event));
    // Symbol "event" (literal 0), function 0 over the whole code, literals
    // "event", "a", "x" and the string, in UTF-8.
    const Bytes bytes = Serialized(code, 65001);
    // Scope -1 is the varint of 0xFFFFFFFF: 7F 7F 7F 7F 8F.
    const Bytes head = {0, 0, 0, 1, 0x81, 0x81, 0x8E, 0x84, 0x69, 0x7B, 0x83, 0x89,
                        0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 0x82, 0x80, 0x80,  // symbol
                        0x80, 0x8E};                                     // function 0, length 14
    // Words are four bytes, high byte first. Here an instruction with an operand has 01 in its top
    // byte and the operand in the next word. Jump targets count words from the start of the code:
    // 14 is the end, just past the Pop.
    const Bytes words = {0x01, 0, 0, 0x09, 0, 0, 0, 1,      // PushName a
                         0, 0, 0, 0x03,                     // ResolveName
                         0x01, 0, 0, 0x0C, 0, 0, 0, 14,     // JumpIfFalse 14
                         0x01, 0, 0, 0x09, 0, 0, 0, 2,      // PushName x
                         0, 0, 0, 0x03,                     // ResolveName
                         0x01, 0, 0, 0x08, 0, 0, 0, 3,      // PushString 3
                         0x01, 0, 0, 0x02, 0, 0, 0, 30,     // Operator =
                         0x01, 0, 0, 0x04, 0, 0, 0, 1};     // Pop 1
    // Each literal has its length in bytes, not characters, before it: the single accented letter
    // takes two in UTF-8, hence 82. The lengths 5 + 1 + 1 + 2 give the 9 (89) that ends the
    // header.
    const Bytes literals = {0x85, 'e', 'v', 'e', 'n', 't', 0x81, 'a', 0x81, 'x', 0x82, 0xC3, 0xA9};
    Bytes all = head;
    all.insert(all.end(), words.begin(), words.end());
    all.insert(all.end(), literals.begin(), literals.end());
    EXPECT_EQ(bytes, all);
    ExpectReadsBack(code);
}

TEST(ScriptCode, CompiledScriptsReadBackEqual) {
    const char16_t* scripts[] = {
        u"a",
        u"function f(a, b) { var x = a + b * 2.5; while (x) { if (x > 10) break; x--; } return new Array(x, 'y'); }\nf(1, 2);",
        u"for (var i = 0; i < 10; i++) { document.write(\"row \" + i + '\\n'); }",
        u"var long = 'a text of more than sixty units, which the pool holds like the short ones, a b c d e f';",
    };
    for (const char16_t* text : scripts) {
        script::ScriptCode code;
        script::ScriptCompileError error;
        ASSERT_TRUE(script::CompileScriptText(core::WideString(text), code, error, nullptr));
        ExpectReadsBack(code);
    }
}

// Builds a header with any version and counts, even ones the writer would not produce. The order
// is symbols, functions, words, literals, code page, literal bytes; a shorter list gives a header
// that breaks off.
Bytes Header(uint32_t version, std::vector<uint32_t> counts) {
    core::ByteBuffer buffer;
    const uint8_t v[4] = {uint8_t(version >> 24), uint8_t(version >> 16), uint8_t(version >> 8), uint8_t(version)};
    buffer.AppendBytes(4, v);
    for (uint32_t c : counts) buffer.AppendVarint(c);
    Bytes bytes(buffer.Size());
    buffer.Bytes().ReadRange(0, buffer.Size(), bytes.data());
    return bytes;
}

// Feeds everything in one call. A result of 0 does not show that the data was complete, so tests
// that care ask for finished.
int32_t FeedAll(script::ScriptCode& code, const Bytes& bytes, bool* finished = nullptr) {
    script::ScriptCodeReader reader;
    const int32_t result = reader.Feed(code, bytes.data(), uint32_t(bytes.size()), core::kCodePageUtf16);
    if (finished) *finished = reader.Finished();
    return result;
}

TEST(ScriptCodeReader, Refusals) {
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t result;
    };
    auto with = [](Bytes head, Bytes tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Result 17 is for the version, 18 for malformed contents. A symbol is scope, kind, name,
    // function; a function is start and length. So 81 82 starts at 1 and ends at 3, past a code of
    // 2 words. In the last varint case 9F would put 31 above 28 bits, which needs 33 bits; 8F,
    // with 15, still fits.
    const Case cases[] = {
        {"version 2", Header(2, {0, 0, 0, 0, 65002, 0}), 17},
        {"symbol kind 3", with(Header(1, {1, 0, 0, 1, 65002, 0}), {0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 0x83, 0x80, 0x80}), 18},
        {"symbol scope beyond the functions", with(Header(1, {1, 0, 0, 1, 65002, 0}), {0x80, 0x81, 0x80, 0x80}), 18},
        {"symbol name beyond the literals", with(Header(1, {1, 0, 0, 1, 65002, 0}), {0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 0x81, 0x81, 0x80}), 18},
        {"function symbol without its function", with(Header(1, {1, 0, 0, 1, 65002, 0}), {0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 0x82, 0x80, 0x80}), 18},
        {"function beyond the code", with(Header(1, {0, 1, 2, 0, 65002, 0}), {0x81, 0x82}), 18},
        {"varint of six bytes", with(Header(1, {0, 0, 0, 0, 65002}), {0x00, 0x00, 0x00, 0x00, 0x00, 0x80}), 18},
        {"varint beyond 32 bits", with(Header(1, {0, 0, 0, 0, 65002}), {0x7F, 0x7F, 0x7F, 0x7F, 0x9F}), 18},
        {"literal longer than the total", with(Header(1, {0, 0, 0, 1, 65002, 2}), {0x84, 'a', 0, 'b', 0}), 18},
        {"literals short of the total", with(Header(1, {0, 0, 0, 1, 65002, 4}), {0x82, 'a', 0}), 18},
        {"odd UTF-16 literal", with(Header(1, {0, 0, 0, 1, 65002, 1}), {0x81, 'a'}), 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new code for each case, since a used one could be refused with 28 before its bytes are
        // looked at.
        script::ScriptCode code;
        EXPECT_EQ(FeedAll(code, c.bytes), c.result);
    }
    // A function may end exactly at the end of the code.
    script::ScriptCode code;
    bool finished = false;
    // Start 1 and length 1 end at 2, which equals the code size, so this passes where length 2 was
    // refused. Two words follow, and no literals.
    const Bytes atEnd = with(Header(1, {0, 1, 2, 0, 65002, 0}), {0x81, 0x81, 0, 0, 0, 3, 0, 0, 0, 3});
    EXPECT_EQ(FeedAll(code, atEnd, &finished), 0);
    EXPECT_TRUE(finished);

    // A code that is not empty, or has failed, is refused.
    script::ScriptCode used;
    // The header fed next is valid and empty, so 28 can come only from the state of the code.
    used.Append(3);
    EXPECT_EQ(FeedAll(used, Header(1, {0, 0, 0, 0, 65002, 0})), 28);
    script::ScriptCode failed;
    failed.failed = true;
    EXPECT_EQ(FeedAll(failed, Header(1, {0, 0, 0, 0, 65002, 0})), 28);
}

TEST(ScriptCodeReader, HostileHeaderReservesNothing) {
    // Twenty bytes that declare four billion of everything.
    const Bytes hostile = Header(1, {0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u});
    // Four version bytes and three varints of five bytes make 19.
    ASSERT_LE(hostile.size(), 20u);
    script::ScriptCode code;
    {
        // Nothing may be allocated for the declared counts.
        core::ScopedAllocationFailure failure(0);
        // The result is 0 because the header is still incomplete: three of its six numbers are
        // missing and the reader waits for them.
        EXPECT_EQ(FeedAll(code, hostile), 0);
    }
    // Through CompileScriptPage the data ends before the reader finishes.
    Bytes padded = hostile;
    // 19 bytes do not fill whole units. The added 80 is a complete varint of 0 and serves as the
    // literal count; the code page and the literal total are still missing, so the reader cannot
    // finish.
    if (padded.size() % 2) padded.push_back(0x80);
    std::u16string units(padded.size() / 2, u'\0');
    std::memcpy(units.data(), padded.data(), padded.size());
    script::CompositeTextSource source;
    source.AddChunk(Wide(units));
    script::ScriptPageRequest request;
    request.kind = script::kPageKindByteCode;
    // The end counts UTF-16 units, not bytes.
    request.end = int32_t(units.size());
    script::ScriptCode page;
    script::ScriptCompileError error;
    // Data that runs out is an error here, unlike in Feed, because the page has no more to give.
    EXPECT_EQ(script::CompileScriptPage(request, &source, page, error), 18);
    EXPECT_EQ(page.code.Size(), 0u);
}

TEST(ScriptCodeReader, ByteCodePageRoundTrip) {
    script::ScriptCode code;
    script::ScriptCompileError error;
    ASSERT_TRUE(script::CompileScriptText(Wide(u"x = 'text' + 1;"), code, error, nullptr));
    Bytes bytes = Serialized(code, core::kCodePageUtf16);
    if (bytes.size() % 2) bytes.push_back(0);  // units carry bytes in pairs; the reader ignores what follows
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), bytes.size());
    script::CompositeTextSource source;
    // Five units are ten bytes, so the header is split between the two chunks.
    source.AddChunk(Wide(units.substr(0, 5)));
    source.AddChunk(Wide(units.substr(5)));
    script::ScriptPageRequest request;
    request.kind = script::kPageKindByteCode;
    request.end = int32_t(units.size());
    script::ScriptCode back;
    EXPECT_EQ(script::CompileScriptPage(request, &source, back, error), 0);
    ExpectSame(code, back);

    request.kind = 7;
    script::ScriptCode other;
    // An unknown page kind has its own result, 15, apart from 16 for a source that is too short
    // and 18 for bad byte code.
    EXPECT_EQ(script::CompileScriptPage(request, &source, other, error), 15);
    request.kind = script::kPageKindByteCode;
    request.start = 0;
    request.end = int32_t(units.size()) + 10;  // the source cannot deliver the last page
    script::ScriptCode cut;
    EXPECT_EQ(script::CompileScriptPage(request, &source, cut, error), 16);
}

TEST(ScriptCode, LiteralsDedupeOverTheLastThreeAndPool) {
    script::ScriptCode code;
    // The second argument asks for a search of recent literals, the third for storage in the pool.
    // The result is the literal's index.
    EXPECT_EQ(code.AddLiteral(Wide(u"a"), true, true), 0);
    EXPECT_EQ(code.AddLiteral(Wide(u"b"), true, true), 1);
    EXPECT_EQ(code.AddLiteral(Wide(u"c"), true, true), 2);
    EXPECT_EQ(code.AddLiteral(Wide(u"a"), true, true), 0);  // among the last three
    EXPECT_EQ(code.AddLiteral(Wide(u"d"), true, true), 3);
    // The last three are now b, c and d, at 1 to 3, so "a" is added again. The repeat that
    // returned 0 added nothing and did not move "a" forward.
    EXPECT_EQ(code.AddLiteral(Wide(u"a"), true, true), 4);  // no longer among them
    // Without the search even the literal just added, the same "a" at 4, is not reused.
    EXPECT_EQ(code.AddLiteral(Wide(u"a"), false, true), 5);
    // Pooled literals share blocks; later writes never disturb them.
    const std::u16string long59(59, u'x'), long60(60, u'y');
    const int32_t a = code.AddLiteral(Wide(long59), false, true);
    const int32_t b = code.AddLiteral(Wide(long60), false, true);
    const int32_t c = code.AddLiteral(Wide(u"tail"), false, true);
    // The texts are read only after all have been added, so that damage by a later write would
    // show.
    EXPECT_TRUE(Plain(*code.literals.Get(uint32_t(a))) == long59);
    EXPECT_TRUE(Plain(*code.literals.Get(uint32_t(b))) == long60);
    EXPECT_TRUE(Plain(*code.literals.Get(uint32_t(c))) == u"tail");
    EXPECT_TRUE(Plain(*code.literals.Get(0)) == u"a");
    EXPECT_TRUE(Plain(*code.literals.Get(3)) == u"d");
}

TEST(ScriptCode, PooledLiteralsKeepTheirTextAcrossBlocks) {
    // Enough literals of every length to fill several pool blocks of every
    // size, the longest beyond what the pool takes; unpooled ones between;
    // and, first, pooled literals longer than the first blocks. A later
    // write must never disturb an earlier literal, nor write past a block.
    script::ScriptCode code;
    // Mirrors the literal table: the position of a text here is the index AddLiteral must return,
    // as nothing is deduplicated.
    std::vector<std::u16string> expected;
    for (const uint32_t length : {script::kFirstPoolBlock + 4, script::kMaxPooledLiteral, 3u, script::kFirstPoolBlock * 3,
                                  script::kMaxPooledLiteral - 1}) {
        expected.push_back(std::u16string(length, char16_t(u'A' + expected.size())));
        ASSERT_EQ(code.AddLiteral(Wide(expected.back()), false, true), int32_t(expected.size() - 1));
    }
    for (uint32_t i = 0; expected.size() < 3000; ++i) {
        // Every seventh length is the pool's limit or one or two above it; the others run from 1
        // to 300, for example 38 for i = 1.
        const uint32_t length = i % 7 == 0 ? script::kMaxPooledLiteral + (i % 3) : 1 + (i * 37) % 300;
        std::u16string text(length, char16_t(u'a' + i % 26));
        // The fill letter and this digit differ between neighbours, so text spilled from one
        // literal into the next is noticed. The length is at least 1, so there is a unit to write.
        text[0] = char16_t(u'0' + i % 10);
        expected.push_back(text);
        // Every fifth literal stays out of the pool.
        ASSERT_EQ(code.AddLiteral(Wide(text), false, i % 5 != 0), int32_t(expected.size() - 1));
        if (i % 11 == 0) {
            // An empty literal too.
            expected.push_back(u"");
            ASSERT_EQ(code.AddLiteral(Wide(u""), false, true), int32_t(expected.size() - 1));
        }
    }
    ASSERT_FALSE(code.failed);
    for (uint32_t i = 0; i < expected.size(); ++i) ASSERT_TRUE(Plain(*code.literals.Get(i)) == expected[i]) << i;
}

TEST(ScriptCode, ResolveLabelsRefusesUnplacedLabels) {
    script::ScriptCode code;
    // The code is still empty, so this label stands at word 0.
    const int32_t placed = code.NewPlacedLabel();
    // No jump here uses this label, and ResolveLabels does not fail over it.
    const int32_t unplaced = code.NewLabel();
    code.Emit(script::kOpJump, {uint32_t(placed)});
    code.ResolveLabels();
    EXPECT_FALSE(code.failed);
    // Word 0 is the jump and word 1 its operand, which now holds the label's position. The label
    // table is emptied once the jumps are resolved.
    EXPECT_EQ(code.Word(1), 0u);
    EXPECT_EQ(code.labels.Size(), 0u);

    script::ScriptCode bad;
    bad.NewLabel();
    bad.Emit(script::kOpJumpIfTrue, {uint32_t(unplaced)});
    bad.ResolveLabels();
    EXPECT_TRUE(bad.failed);
    core::ByteBuffer buffer;
    // A failed code is refused before anything is written, so the buffer stays empty.
    EXPECT_FALSE(bad.Serialize(buffer, 65001));
    EXPECT_EQ(buffer.Size(), 0u);
}

}  // namespace
