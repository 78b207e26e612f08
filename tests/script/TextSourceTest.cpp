// Composite text sources and the segmented cursor: tokens across chunk
// boundaries, the end of the input, many chunks, inner sources and
// producers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ScriptTestSupport.h"
#include "core/Allocation.h"
#include "script/ScannerTables.h"
#include "script/SegmentedTextCursor.h"

namespace {

using script_test::Lex;
using script_test::Wide;

// The cut at 3 splits the text into "alp" and "ha beta". Positions still count from the start of
// the whole text, so the first token ends at 5, one past its last unit.
TEST(CompositeTextSource, TokenAcrossTwoChunksArrivesWhole) {
    const auto result = Lex(u"alpha beta", {3});
    ASSERT_EQ(result.tokens.size(), 2u);
    EXPECT_TRUE(result.tokens[0].text == u"alpha");
    EXPECT_EQ(result.tokens[0].end, 5);
    EXPECT_TRUE(result.tokens[1].text == u"beta");
}

TEST(CompositeTextSource, TokenAcrossHundredsOfOneUnitChunksArrivesWhole) {
    const std::u16string text = u"x = \"" + std::u16string(500, u'q') + u"\" + 1";
    std::vector<size_t> cuts;
    // The text has 510 units, so the cuts 1 to 509 leave one unit in each chunk. Starting at 0
    // would add an empty chunk.
    for (size_t i = 1; i < text.size(); ++i) cuts.push_back(i);
    const auto result = Lex(text, cuts);
    EXPECT_EQ(result.outcome, script::kLexEnd);
    ASSERT_EQ(result.tokens.size(), 5u);
    // The string token keeps its quotes, so its text has 502 units gathered from as many chunks.
    EXPECT_TRUE(result.tokens[2].text == u"\"" + std::u16string(500, u'q') + u"\"");
    EXPECT_TRUE(result.tokens[2].closed);
    EXPECT_EQ(result.tokens[4].integer, 1);
}

TEST(CompositeTextSource, EmptyChunksHoldNoPosition) {
    // Repeated cuts, and cuts at 0 and 4, the two ends of the text, put empty chunks before,
    // inside and after it. The name "ab" must still come out whole across those at 1.
    const auto result = Lex(u"ab+c", {0, 0, 1, 1, 1, 4, 4});
    ASSERT_EQ(result.tokens.size(), 3u);
    EXPECT_TRUE(result.tokens[0].text == u"ab");
    EXPECT_TRUE(result.tokens[2].text == u"c");
}

TEST(CompositeTextSource, SegmentAtTheLengthEndsTheInput) {
    script::CompositeTextSource source;
    source.AddChunk(Wide(u"ab"));
    source.AddChunk(Wide(u"cde"));
    EXPECT_EQ(source.Length(), 5);
    script::TextSegment segment;
    // Position 4 lies inside the second chunk. The segment describes that whole chunk, from its
    // start at 2, and not the part from the position on.
    ASSERT_TRUE(source.GetSegment(4, segment, 0, false));
    EXPECT_EQ(segment.start, 2);
    EXPECT_EQ(segment.length, 3u);
    EXPECT_EQ(segment.id, 1u);
    ASSERT_TRUE(source.GetSegment(1, segment, 0, false));  // searched again from chunk 0
    EXPECT_EQ(segment.start, 0);
    // Positions run from 0 to 4; the length itself is already outside, as is anything negative.
    EXPECT_FALSE(source.GetSegment(5, segment, 0, false));
    EXPECT_FALSE(source.GetSegment(-1, segment, 0, false));

    script::SegmentedTextCursor cursor;
    cursor.SetTables(script::ScriptScannerTables());
    // The cursor starts at position 5, the length, so the refused segment must be read as the end
    // of the input and not as an error.
    cursor.Attach(&source, 0, 5);
    int32_t token = 0;
    EXPECT_EQ(cursor.NextToken(token), script::kEndOfInput);
}

TEST(CompositeTextSource, SeventyThousandChunksReadCorrectly) {
    script::CompositeTextSource source;
    std::u16string expected;
    // More chunks than 16 bits can number, so an index cut to that width would wrap to an early
    // chunk. Each pair of chunks gives "ab1 ", which makes every name cross a chunk boundary.
    for (int i = 0; i < 70000; ++i) {
        const std::u16string chunk = i % 2 ? u"b1 " : u"a";
        source.AddChunk(Wide(chunk));
        expected += chunk;
    }
    ASSERT_EQ(source.ChunkCount(), 70000u);
    const auto result = script_test::LexSource(source);
    EXPECT_EQ(result.outcome, script::kLexEnd);
    ASSERT_EQ(result.tokens.size(), 35000u);
    EXPECT_TRUE(result.tokens[34999].text == u"ab1");
    // The text ends with a blank, so the last name ends one unit before it: 35000 times 4 is
    // 140000, and the end is 139999.
    EXPECT_EQ(result.tokens[34999].end, int32_t(expected.size()) - 1);
}

TEST(CompositeTextSource, TakesOverAWholeChunkList) {
    core::Storage<core::WideString> list;
    list.PushBack(Wide(u"if (a"));
    list.PushBack(Wide(u") b"));
    script::CompositeTextSource source;
    source.AddChunk(Wide(u"x;"));
    // The taken chunks follow those already there: 2 + 5 + 3 units make 10, and "x;if (a) b" scans
    // as seven tokens. The list is left empty because its chunks now belong to the source.
    ASSERT_TRUE(source.TakeChunks(list));
    EXPECT_EQ(list.Size(), 0u);
    EXPECT_EQ(source.Length(), 10);
    const auto result = script_test::LexSource(source);
    EXPECT_EQ(result.tokens.size(), 7u);
}

// Hands over one chunk or fails without adding any, as told when it is made.
class ListProducer : public script::ChunkProducer {
public:
    explicit ListProducer(bool fail) : fail_(fail) {}
    bool ProduceChunks(core::Storage<core::WideString>& chunks) override {
        if (fail_) return false;
        chunks.PushBack(Wide(u"late"));
        return true;
    }

private:
    bool fail_;
};

TEST(CompositeTextSource, PendingProducerIsMovedInOnFirstUse) {
    script::CompositeTextSource source;
    source.AddChunk(Wide(u"early "));
    source.SetChunkProducer(std::make_unique<ListProducer>(false));
    // Asking for the count does not run the producer, but asking for the length does, since it
    // needs the produced text: 6 units of "early " and 4 of "late". The order of these three
    // checks matters.
    EXPECT_EQ(source.ChunkCount(), 1u);
    EXPECT_EQ(source.Length(), 10);
    EXPECT_EQ(source.ChunkCount(), 2u);

    script::CompositeTextSource failing;
    failing.SetChunkProducer(std::make_unique<ListProducer>(true));
    // A failed producer shows as a length of -1, and then no segment is given even for position 0.
    EXPECT_EQ(failing.Length(), -1);
    script::TextSegment segment;
    EXPECT_FALSE(failing.GetSegment(0, segment, 0, false));
}

// An inner source that records what it is asked.
class InnerSource : public script::TextSource {
public:
    // Answers at position 0 alone, with an id small enough to be mistaken for a chunk index unless
    // the outer source changes it.
    bool GetSegment(int32_t position, script::TextSegment& segment, int32_t sourceId, bool) override {
        lastSourceId = sourceId;
        if (position != 0) return false;
        segment.start = 0;
        segment.units = u"in";
        segment.length = 2;
        segment.id = 3;
        return true;
    }
    uint32_t ReleaseSegment(uint32_t id) override {
        released = id;
        return id;
    }
    // The 1000 marks a position as computed here and not by the outer source.
    int32_t SegmentPosition(int32_t start, int32_t offset, int32_t) override { return 1000 + start + offset; }
    int32_t lastSourceId = 0;
    uint32_t released = 0;
};

TEST(CompositeTextSource, NonZeroSourceIdsGoToTheInnerSourceWithComplementedIds) {
    script::CompositeTextSource source;
    // Enough chunks that a complemented id of 16 bits, 65532 for 3, would also be a valid chunk
    // index.
    for (int i = 0; i < 70000; ++i) source.AddChunk(Wide(u"z"));
    auto inner = std::make_unique<InnerSource>();
    // The source takes ownership below; this pointer stays good as long as the source keeps the
    // inner one.
    InnerSource* innerView = inner.get();
    source.SetInnerSource(std::move(inner));
    script::TextSegment segment;
    ASSERT_TRUE(source.GetSegment(0, segment, 7, false));
    EXPECT_EQ(innerView->lastSourceId, 7);
    EXPECT_EQ(segment.id, ~3u);
    // A 32-bit complemented id is never a chunk index, however many chunks.
    EXPECT_GE(segment.id, source.ChunkCount());
    // Complementing again gives back 3, so the inner source sees the id it handed out.
    source.ReleaseSegment(segment.id);
    EXPECT_EQ(innerView->released, 3u);
    // Source id 7 goes to the inner source, which answers 1000 + 0 + 1. Source id 0 stays with the
    // chunks, where 5 + 1 is simply 6.
    EXPECT_EQ(source.SegmentPosition(0, 1, 7), 1001);
    EXPECT_EQ(source.SegmentPosition(5, 1, 0), 6);
}

TEST(SegmentedTextCursor, OutOfMemoryIsReportedNotHidden) {
    script::CompositeTextSource source;
    source.AddChunk(Wide(u"abc def"));
    script::SegmentedTextCursor cursor;
    cursor.SetTables(script::ScriptScannerTables());
    cursor.Attach(&source, 0, 0);
    int32_t token = 0;
    {
        // The chunk is stored before allocation starts to fail, so the failure falls on the
        // cursor's own work. The inner block ends the guard in time for the second call.
        core::ScopedAllocationFailure failure(0);
        EXPECT_EQ(cursor.NextToken(token), script::kOutOfMemory);
    }
    // Running out of memory must not leave the cursor finished or broken: the same call succeeds
    // once memory is there.
    EXPECT_EQ(cursor.NextToken(token), script::kTokenFound);
}

TEST(ScanSegment, TransitionKindsAndClassMap) {
    // Two states over classes {0: 'a', 1: 'b', 2: others}: 'a' loops in
    // state 1 (accepting token 0), 'b' ends token 1 after it.
    static const uint8_t classMap[script::kScannerClassMapSize] = {};
    uint8_t map[script::kScannerClassMapSize];
    // Puts all units in class 2 first; the lines below then pick out the exceptions.
    for (uint32_t i = 0; i < script::kScannerClassMapSize; ++i) map[i] = classMap[i] + 2;
    map['a'] = 0;
    map['b'] = 1;
    map[script::kScannerCjkClass] = 0;  // CJK behaves like 'a'
    // Two rows of four columns: the next state for classes 0, 1 and 2, then the token accepted if
    // the scan stops in that state. A -1 stops before the unit, while the -3 takes the unit and
    // ends token 1.
    static const int8_t rows[] = {1, -3, -1, -1, 1, -1, -1, 0};
    script::ScannerState state;
    state.rows = rows;
    state.classMap = map;
    state.columns = 4;

    const char16_t text1[] = u"aa\u4e00ac";
    uint32_t index = 0;
    EXPECT_TRUE(script::ScanSegment(state, text1, index, 5));
    // Scanning stops at 'c', which is not taken. State 1 has token 0 in its last column, so the
    // four units before it are accepted.
    EXPECT_EQ(index, 4u);
    EXPECT_EQ(state.accepted, 0);

    // A scan goes on from the state it finds, so each new text needs the start state put back.
    state.state = 0;
    const char16_t text2[] = u"b";
    index = 0;
    EXPECT_TRUE(script::ScanSegment(state, text2, index, 1));
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(state.accepted, 1);

    state.state = 0;
    const char16_t text3[] = u"aa";
    index = 0;
    // False means the segment ran out while the token could still grow. The state stays at 1,
    // which lets the next segment carry on the same token.
    EXPECT_FALSE(script::ScanSegment(state, text3, index, 2));
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(state.state, 1);
}

// The tokens of the text scanned whole with ScanSegment over the plain
// rows (no offset rows), switching conditions as the descriptors say: the
// reference for the cursor's own scan.
std::vector<std::pair<int32_t, std::u16string>> PlainTokens(const script::ScannerTables& tables,
                                                            const std::u16string& text) {
    // Pairs of token number and text. A -1 with empty text marks a place where nothing matches;
    // the cursor loop in the test below adds the same pair, so failures can be compared too.
    std::vector<std::pair<int32_t, std::u16string>> tokens;
    uint32_t condition = tables.initialCondition;
    uint32_t index = 0;
    const uint32_t n = uint32_t(text.size());
    while (index < n) {
        const script::ScannerCondition& c = tables.conditions[condition];
        // A fresh state for each token starts the scan in the first row of the current condition.
        script::ScannerState state;
        state.rows = c.rows;
        state.classMap = c.classMap;
        state.columns = c.columns;
        const uint32_t from = index;
        // When the text ends inside a token, no stop has set the accepted token, so it is read
        // from the last column of the state reached. With 4 columns, state 1 would have it at 1 *
        // 4 + 3 = 7.
        if (!script::ScanSegment(state, text.data(), index, n))
            state.accepted = c.rows[size_t(state.state) * c.columns + c.columns - 1];
        // A scan that takes no unit would repeat forever at the same index, so it counts as a
        // failure.
        if (state.accepted < 0 || index == from) {
            tokens.emplace_back(-1, u"");
            break;
        }
        tokens.emplace_back(state.accepted, text.substr(from, index - from));
        const script::TokenDescriptor& d = tables.descriptors[state.accepted];
        // The condition carries over from token to token and changes only when a descriptor says
        // so.
        if (d.kind & script::kTokenSwitchesCondition) condition = d.nextCondition;
    }
    return tokens;
}

TEST(SegmentedTextCursor, ScansLikeThePlainRowsOverLongRuns) {
    // Long runs in one state (blanks, names, strings, comments, text runs,
    // tags), units beyond ASCII inside them, and runs that end on a segment
    // end: the cursor's scan must cut exactly where the plain rows cut.
    const std::u16string runs = std::u16string(300, u' ') + u"name" + std::u16string(200, u'x') + u" = '" +
                                std::u16string(100, u'\u00e9') + u"\u4e00\u200c' // " + std::u16string(90, u'-') +
                                u"\n/*" + std::u16string(70, u'*') + u" */ b\t\t\t\r\n";
    const struct {
        const char* name;
        const script::ScannerTables& tables;
        std::u16string text;
    } cases[] = {
        {"script", script::ScriptScannerTables(), runs + u"x1 = 0x1F + 017 + 2.5e3;" + runs},
        {"ASP page", script::AspScannerTables(),
         u"<%@Language=Javascript%>" + runs + u"<%" + runs + u"%>" + runs + u"<% < % %>" + runs},
        {"HTML", script::HtmlScannerTables(),
         u"<html><body class=\"a b\">" + runs + u"<p>" + runs + u"</p><!-- " + runs + u" --></body>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = PlainTokens(c.tables, c.text);
        // Two scans that both failed early would agree as well; this makes sure there is something
        // to compare.
        ASSERT_GT(expected.size(), 5u);
        // Step 0 leaves the text in one chunk and step 1 gives each unit its own. Steps 7 and 64
        // let chunk ends fall at varying places inside the long runs. The expected tokens are the
        // same for all of them.
        for (size_t step : {size_t(0), size_t(1), size_t(7), size_t(64)}) {
            SCOPED_TRACE(step);
            std::vector<size_t> cuts;
            // Without the test of step, a step of 0 would add the same cut forever.
            for (size_t at = step; step && at < c.text.size(); at += step) cuts.push_back(at);
            script::CompositeTextSource source;
            script_test::FillSource(source, c.text, cuts);
            script::SegmentedTextCursor cursor;
            cursor.SetTables(c.tables);
            cursor.Attach(&source, 0, 0);
            std::vector<std::pair<int32_t, std::u16string>> tokens;
            int32_t token = 0;
            core::WideString text;
            for (;;) {
                const int result = cursor.NextToken(token);
                if (result == script::kEndOfInput) break;
                // Anything but a token or the end is recorded as PlainTokens records it, so the
                // lists differ visibly instead of one just being shorter.
                if (result != script::kTokenFound) {
                    tokens.emplace_back(-1, u"");
                    break;
                }
                ASSERT_TRUE(cursor.TokenText(text));
                tokens.emplace_back(token, script_test::Plain(text));
            }
            EXPECT_EQ(tokens, expected);
        }
    }
}

TEST(SegmentedTextCursor, DescriptorSwitchesTheStartCondition) {
    script::CompositeTextSource source;
    source.AddChunk(Wide(u"text<%code%>tail"));
    script::SegmentedTextCursor cursor;
    cursor.SetTables(script::AspScannerTables());
    cursor.Attach(&source, 0, 0);
    int32_t token = 0;
    core::WideString text;
    // Text that runs up to "<%" has code 82 and text that runs to the end of the input has 81, so
    // the code tells how the run ended. The marks belong to the tokens they close.
    const int32_t expected[] = {82, 80, 81};
    const char16_t* texts[] = {u"text<%", u"code%>", u"tail"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(cursor.NextToken(token), script::kTokenFound);
        // The token number selects a descriptor, and the code is what that descriptor holds; the
        // two need not be equal.
        EXPECT_EQ(cursor.Descriptor(token).code, expected[i]);
        ASSERT_TRUE(cursor.TokenText(text));
        EXPECT_TRUE(script_test::Plain(text) == texts[i]);
    }
    EXPECT_EQ(cursor.NextToken(token), script::kEndOfInput);
}

}  // namespace
