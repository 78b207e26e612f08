#include <gtest/gtest.h>

#include "TreeBuilding.h"
#include "markup/NamespaceRegistry.h"

#include <string>
#include <vector>

namespace {

using markup::NamespaceRegistry;
using markuptest::S;
using markuptest::Text;

// A start tag with declarations, as the parse loop drives the registry.
void StartTag(NamespaceRegistry& registry, const char16_t* element,
              std::initializer_list<std::pair<const char16_t*, const char16_t*>> declarations = {}) {
    for (const auto& [prefix, nameSpace] : declarations) {
        ASSERT_TRUE(registry.DeclareFromAttribute(S(prefix), S(nameSpace)));
    }
    registry.EnterScope(S(element));
}

std::u16string NamespaceOf(const NamespaceRegistry& registry, const char16_t* prefix) {
    return Text(registry.GetNamespace(registry.FindPrefix(S(prefix))));
}

TEST(NamespaceRegistryTest, BookPrefixesArePreDeclaredInEveryCase) {
    NamespaceRegistry registry;
    EXPECT_EQ(registry.FindPrefix(S(u"xmlns")), markup::kXmlnsPair);
    EXPECT_EQ(registry.FindPrefix(S(u"idx")), 1);
    EXPECT_EQ(registry.FindPrefix(S(u"IDX")), 1);
    EXPECT_EQ(registry.FindPrefix(S(u"tei-ms")), 2);
    EXPECT_EQ(registry.FindPrefix(S(u"Zel")), 3);
    EXPECT_EQ(registry.FindPrefix(S(u"dc")), -1);
    EXPECT_EQ(Text(registry.GetNamespace(3)), u"zel");
    EXPECT_EQ(registry.ScopeCount(), 1);

    const core::String missing = registry.GetPrefix(-1);
    EXPECT_TRUE(missing.IsEmpty());
    EXPECT_EQ(missing.CodePage(), -1);
    EXPECT_TRUE(registry.GetNamespace(registry.PairCount()).IsEmpty());
}

TEST(NamespaceRegistryTest, DeclarationsHoldUntilTheDeclaringElementEnds) {
    NamespaceRegistry registry;
    StartTag(registry, u"package", {{u"dc", u"outer"}});
    EXPECT_EQ(NamespaceOf(registry, u"dc"), u"outer");
    StartTag(registry, u"metadata", {{u"dc", u"inner"}});
    EXPECT_EQ(NamespaceOf(registry, u"dc"), u"inner");
    registry.LeaveScope(S(u"METADATA"));
    EXPECT_EQ(NamespaceOf(registry, u"dc"), u"outer");
    registry.LeaveScope(S(u"package"));
    EXPECT_EQ(registry.FindPrefix(S(u"dc")), -1);
    EXPECT_EQ(registry.FindPrefix(S(u"zel")), 3);
    EXPECT_EQ(registry.ScopeCount(), 1);
}

TEST(NamespaceRegistryTest, SamePairIsReusedAndPairsOutliveTheirScope) {
    NamespaceRegistry registry;
    StartTag(registry, u"a", {{u"m", u"urn:math"}, {u"", u"urn:default"}});
    const int32_t pair = registry.FindPrefix(S(u"m"));
    EXPECT_EQ(pair, 4);
    EXPECT_EQ(registry.FindPrefix(S(u"")), 5);  // the default namespace
    registry.LeaveScope(S(u"a"));
    StartTag(registry, u"b", {{u"M", u"URN:MATH"}});
    EXPECT_EQ(registry.FindPrefix(S(u"m")), pair);
    EXPECT_EQ(registry.PairCount(), 6);
    EXPECT_EQ(Text(registry.GetPrefix(pair)), u"m");
}

TEST(NamespaceRegistryTest, PairsAreToldApartByBothPartsWhereverTheyJoin) {
    NamespaceRegistry registry;
    const struct {
        const char16_t* prefix;
        const char16_t* nameSpace;
        int32_t pair;
    } cases[] = {
        {u"ab", u"c", 4},  {u"a", u"bc", 5},  {u"AB", u"C", 4},       {u"", u"abc", 6},   {u"abc", u"", 7},
        {u"a", u"BC", 5},  {u"", u"ABC", 6},  {u"\u00e9", u"n", 8}, {u"\u00c9", u"n", 9},
    };
    for (const auto& c : cases) EXPECT_EQ(registry.FindOrAddPair(S(c.prefix), S(c.nameSpace)), c.pair) << c.pair;
    // Thousands of pairs, each found again at its index, here and in a copy.
    auto prefix = [](bool upper, int k) {
        std::u16string name(1, upper ? u'P' : u'p');
        for (const char digit : std::to_string(k)) name += char16_t(digit);
        return name + char16_t((upper ? u'A' : u'a') + k % 26);
    };
    std::vector<int32_t> pairs;
    for (int k = 0; k < 3000; ++k) {
        const std::u16string name = prefix(false, k);
        pairs.push_back(registry.FindOrAddPair(S(name.c_str()), S(u"urn:x")));
    }
    NamespaceRegistry copy;
    copy = registry;
    for (int k = 0; k < 3000; ++k) {
        const std::u16string name = prefix(true, k);
        EXPECT_EQ(registry.FindOrAddPair(S(name.c_str()), S(u"URN:X")), pairs[size_t(k)]) << k;
        EXPECT_EQ(copy.FindOrAddPair(S(name.c_str()), S(u"urn:x")), pairs[size_t(k)]) << k;
    }
    EXPECT_EQ(copy.PairCount(), registry.PairCount());
}

TEST(NamespaceRegistryTest, NestedElementsOfTheSameNameKeepTheScopeOpen) {
    NamespaceRegistry registry;
    StartTag(registry, u"div", {{u"x", u"one"}});
    StartTag(registry, u"div");   // raises the nesting
    StartTag(registry, u"span");  // another name: no effect
    registry.LeaveScope(S(u"span"));
    registry.LeaveScope(S(u"div"));
    EXPECT_EQ(NamespaceOf(registry, u"x"), u"one");
    // A nested element that declares again gets a scope of its own.
    StartTag(registry, u"div", {{u"x", u"two"}});
    EXPECT_EQ(NamespaceOf(registry, u"x"), u"two");
    registry.LeaveScope(S(u"div"));
    EXPECT_EQ(NamespaceOf(registry, u"x"), u"one");
    registry.LeaveScope(S(u"div"));
    EXPECT_EQ(registry.FindPrefix(S(u"x")), -1);
}

TEST(NamespaceRegistryTest, StrayEndTagNamedLikeTheBaseScopeKeepsTheBookPrefixes) {
    NamespaceRegistry registry;
    registry.LeaveScope(S(u"parser_start_tag"));
    registry.LeaveScope(S(u"Parser_start_tag"));
    EXPECT_EQ(registry.FindPrefix(S(u"zel")), 3);
    EXPECT_EQ(registry.ScopeCount(), 1);
    StartTag(registry, u"a", {{u"q", u"urn:q"}});
    registry.LeaveScope(S(u"a"));
    EXPECT_EQ(registry.FindPrefix(S(u"idx")), 1);
}

TEST(NamespaceRegistryTest, CopiesResolveEveryPrefixToTheSameText) {
    NamespaceRegistry source;
    StartTag(source, u"package", {{u"opf", u"urn:opf"}, {u"dc", u"urn:dc"}});

    NamespaceRegistry assigned;
    assigned = source;
    EXPECT_EQ(assigned.FindPrefix(S(u"dc")), source.FindPrefix(S(u"dc")));
    EXPECT_EQ(assigned.PairCount(), source.PairCount());

    // Appending into a registry that already has its own pairs: the copied
    // bindings point at that registry's indices.
    NamespaceRegistry scratch;
    StartTag(scratch, u"x", {{u"svg", u"urn:svg"}});
    ASSERT_TRUE(source.CopyInto(scratch));
    EXPECT_EQ(NamespaceOf(scratch, u"dc"), u"urn:dc");
    EXPECT_EQ(NamespaceOf(scratch, u"opf"), u"urn:opf");
    EXPECT_EQ(NamespaceOf(scratch, u"svg"), u"urn:svg");
    EXPECT_EQ(scratch.FindPrefix(S(u"zel")), 3);
    EXPECT_EQ(scratch.PairCount(), 7);  // the book's four, svg, opf, dc
    // The copied scopes end as the original's would.
    scratch.LeaveScope(S(u"package"));
    EXPECT_EQ(scratch.FindPrefix(S(u"dc")), -1);
    EXPECT_EQ(NamespaceOf(scratch, u"svg"), u"urn:svg");

    const NamespaceRegistry copy(source);
    EXPECT_EQ(NamespaceOf(copy, u"opf"), u"urn:opf");
}

// A mark comes back to the state it was set in, whether the registry
// changed after it (declarations, scopes entered and left, pairs added) or
// not; a later mark replaces an earlier one.
TEST(NamespaceRegistryTest, RestoringAMarkGivesTheMarkedState) {
    NamespaceRegistry registry;
    StartTag(registry, u"html", {{u"", u"urn:html"}});
    StartTag(registry, u"body");
    registry.SetMark();
    registry.RestoreMark();  // unchanged since
    EXPECT_EQ(NamespaceOf(registry, u""), u"urn:html");
    EXPECT_EQ(registry.ScopeCount(), 2);

    registry.SetMark();
    StartTag(registry, u"x", {{u"", u"urn:x"}, {u"m", u"urn:m"}});
    registry.LeaveScope(S(u"html"));  // leaves nothing: x is innermost
    EXPECT_EQ(registry.FindOrAddPair(S(u"q"), S(u"urn:q")), 7);
    registry.RestoreMark();
    EXPECT_EQ(NamespaceOf(registry, u""), u"urn:html");
    EXPECT_EQ(registry.FindPrefix(S(u"m")), -1);
    EXPECT_EQ(registry.PairCount(), 5);
    EXPECT_EQ(registry.ScopeCount(), 2);
    EXPECT_EQ(registry.BindingCount(), 5);
    // The marked html scope still ends the declaration.
    registry.LeaveScope(S(u"html"));
    EXPECT_EQ(registry.FindPrefix(S(u"")), -1);

    // Without a mark, nothing is restored.
    StartTag(registry, u"y", {{u"y", u"urn:y"}});
    registry.RestoreMark();
    EXPECT_EQ(NamespaceOf(registry, u"y"), u"urn:y");
}

TEST(NamespaceRegistryTest, ResetToBaseLeavesTheBookPrefixesAlone) {
    NamespaceRegistry registry;
    StartTag(registry, u"html", {{u"", u"urn:html"}, {u"zel", u"urn:other"}});
    registry.EnterScope(S(u"Parser_start_tag"));
    registry.SetMark();
    StartTag(registry, u"p", {{u"p", u"urn:p"}});
    ASSERT_TRUE(registry.ResetToBase());
    EXPECT_EQ(registry.PairCount(), 4);
    EXPECT_EQ(registry.BindingCount(), 4);
    EXPECT_EQ(registry.ScopeCount(), 1);
    EXPECT_EQ(registry.FindPrefix(S(u"zel")), markup::kZelPair);
    EXPECT_EQ(registry.FindPrefix(S(u"")), -1);
    // The pairs dropped are made anew, at the next indices.
    EXPECT_EQ(registry.FindOrAddPair(S(u"p"), S(u"urn:p")), 4);
    // The base scope holds as in a new registry: one end tag of its name
    // does not end it.
    registry.LeaveScope(S(u"Parser_start_tag"));
    EXPECT_EQ(registry.FindPrefix(S(u"idx")), markup::kIdxPair);

    // A registry whose tables an assignment replaced is not reset.
    NamespaceRegistry assigned;
    assigned = registry;
    EXPECT_FALSE(assigned.ResetToBase());
    EXPECT_EQ(assigned.PairCount(), 5);
}

// Redeclarations pile up, some nested, some on siblings, in any case of
// letters: every lookup answers the innermost binding still in force.
TEST(NamespaceRegistryTest, RedeclaredPrefixesUncoverTheOuterBindingsInOrder) {
    NamespaceRegistry registry;
    constexpr int kDepth = 300;
    for (int level = 0; level < kDepth; ++level) {
        const std::u16string name = u"urn:" + std::u16string(level % 7 + 1, u'a' + char16_t(level % 26));
        const std::u16string element = u"e" + std::u16string(1, u'a' + char16_t(level % 26));
        if (level % 3 == 2) {
            StartTag(registry, element.c_str());  // declares nothing
        } else {
            StartTag(registry, element.c_str(), {{level % 2 ? u"P" : u"p", name.c_str()}, {u"", name.c_str()}});
        }
    }
    for (int level = kDepth - 1; level >= 0; --level) {
        int declaring = level;
        while (declaring >= 0 && declaring % 3 == 2) --declaring;
        const std::u16string expected =
            declaring < 0 ? u"" : u"urn:" + std::u16string(declaring % 7 + 1, u'a' + char16_t(declaring % 26));
        ASSERT_EQ(NamespaceOf(registry, u"p"), expected) << level;
        ASSERT_EQ(NamespaceOf(registry, u""), expected) << level;
        EXPECT_EQ(registry.FindPrefix(S(u"idx")), markup::kIdxPair);
        const std::u16string element = u"e" + std::u16string(1, u'a' + char16_t(level % 26));
        registry.LeaveScope(S(element.c_str()));
    }
    EXPECT_EQ(registry.FindPrefix(S(u"p")), -1);
    EXPECT_EQ(registry.FindPrefix(S(u"")), -1);
    EXPECT_EQ(registry.ScopeCount(), 1);
}

}  // namespace
