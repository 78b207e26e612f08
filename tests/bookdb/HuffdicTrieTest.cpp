#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bookdb/HuffdicCompressor.h"
#include "core/MessageSink.h"
#include "core/RecordingSink.h"

namespace {

using bookdb::ElimTree;
using bookdb::HuffdicCompressor;
using bookdb::kNoNode;
using bookdb::NodeRef;

// A compressor over a text it keeps alive.
struct Fixture {
    std::string text;
    HuffdicCompressor c;
    explicit Fixture(std::string t) : text(std::move(t)) {
        c.SetText(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
    }
    ElimTree& tree() { return c.Tree(); }
    std::string Label(NodeRef n) { return text.substr(c.Node(n).start, c.Node(n).length); }
    // The nodes of a ring, from its entry point.
    std::vector<NodeRef> Ring(NodeRef entry) {
        std::vector<NodeRef> ring;
        if (entry == kNoNode) return ring;
        NodeRef n = entry;
        do {
            ring.push_back(n);
            n = c.Node(n).next;
        } while (n != entry);
        return ring;
    }
    NodeRef Find(NodeRef entry, char first) {
        for (NodeRef n : Ring(entry))
            if (text[c.Node(n).start] == first) return n;
        return kNoNode;
    }
    // Adds a node below parent (none: the top level).
    NodeRef Add(uint32_t start, uint32_t length, uint32_t count, NodeRef parent = kNoNode, int32_t state = 0) {
        const NodeRef n = c.NewNode(start, length, count);
        c.Node(n).state = state;
        tree().LinkChild(n, parent);
        return n;
    }
    // Every byte of the text gets its top-level node, as after the passes.
    void TopLevel() { tree().CompleteFirstLevel(); }
};

TEST(HuffdicTrie, ExamplesOfTheTrie) {
    {
        SCOPED_TRACE("abcabcabc: a, b and c; a has bc (3), which has abc (2)");
        Fixture f("abcabcabc");
        ASSERT_TRUE(f.c.BuildTree(4096));
        const auto top = f.Ring(f.tree().Top());
        ASSERT_EQ(top.size(), 3u);
        for (NodeRef n : top) {
            EXPECT_EQ(f.c.Node(n).length, 1u);
            EXPECT_EQ(f.c.Node(n).count, 3u);
        }
        const NodeRef a = f.Find(f.tree().Top(), 'a');
        EXPECT_EQ(f.c.Node(f.Find(f.tree().Top(), 'b')).child, kNoNode);
        EXPECT_EQ(f.c.Node(f.Find(f.tree().Top(), 'c')).child, kNoNode);
        const auto below = f.Ring(f.c.Node(a).child);
        ASSERT_EQ(below.size(), 1u);
        EXPECT_EQ(f.Label(below[0]), "bc");
        EXPECT_EQ(f.c.Node(below[0]).count, 3u);
        const auto deepest = f.Ring(f.c.Node(below[0]).child);
        ASSERT_EQ(deepest.size(), 1u);
        EXPECT_EQ(f.Label(deepest[0]), "abc");
        EXPECT_EQ(f.c.Node(deepest[0]).count, 2u);
        EXPECT_EQ(f.c.Node(deepest[0]).child, kNoNode);
    }
    {
        SCOPED_TRACE("no byte repeats: single bytes of count 1, nothing below");
        Fixture g("qwertyuiop");
        ASSERT_TRUE(g.c.BuildTree(4096));
        const auto top = g.Ring(g.tree().Top());
        EXPECT_EQ(top.size(), 10u);
        for (NodeRef n : top) {
            EXPECT_EQ(g.c.Node(n).length, 1u);
            EXPECT_EQ(g.c.Node(n).count, 1u);
            EXPECT_EQ(g.c.Node(n).child, kNoNode);
        }
    }
    {
        SCOPED_TRACE("a string at position 0 and elsewhere survives; always after the same byte it does not");
        Fixture atStart("qr-qr-qr");
        ASSERT_TRUE(atStart.c.BuildTree(4096));
        EXPECT_NE(atStart.c.Node(atStart.Find(atStart.tree().Top(), 'q')).child, kNoNode);
        Fixture inside("-qr-qr-qr");
        ASSERT_TRUE(inside.c.BuildTree(4096));
        EXPECT_EQ(inside.c.Node(inside.Find(inside.tree().Top(), 'q')).child, kNoNode);
    }
}

TEST(HuffdicTrie, PassesStopAtTheLimitAndReportPowersOfTwoAndTheLast) {
    coretest::CapturedMessages messages;
    Fixture f(std::string(300, 'x'));
    ASSERT_TRUE(f.c.BuildTree(64));
    std::vector<std::string> passes;
    for (const std::string& m : messages.All()) {
        if (m.find("Compiling source text for compression") != std::string::npos) {
            passes.push_back(m.substr(m.find("Pass") + 4));
        }
    }
    const std::vector<std::string> expected = {"  0000001\n", "  0000002\n", "  0000004\n", "  0000008\n",
                                               "  0000016\n", "  0000032\n", "  0000063\n"};
    EXPECT_EQ(passes, expected);
    EXPECT_EQ(f.tree().MeasureDepth(), 63u);
}

// The child index must answer what a walk of the ring answers, through
// growth, removals from the middle of probe runs, relinks and splits.
TEST(HuffdicTrie, ChildLookupsFollowTheRingsThroughEveryChange) {
    std::string text;
    for (int i = 0; i < 512; ++i) text.push_back(char(i % 256));
    Fixture f(text);
    std::mt19937 random(7);
    std::vector<NodeRef> parents;
    std::vector<std::vector<NodeRef>> children;
    for (int p = 0; p < 40; ++p) {
        parents.push_back(f.Add(uint32_t(p), 1, 10));
        children.emplace_back();
        for (uint32_t b = 0; b < 256; ++b)
            if (random() % 3 != 0) children.back().push_back(f.Add(b + 256 * (b % 2), 1, 2, parents.back()));
    }
    auto check = [&] {
        for (NodeRef parent : parents) {
            for (int b = 0; b < 256; ++b) {
                ASSERT_EQ(f.tree().Child(parent, uint8_t(b)), f.Find(f.c.Node(parent).child, char(b)))
                    << "parent " << parent << " byte " << b;
            }
        }
        for (int b = 0; b < 256; ++b) ASSERT_EQ(f.tree().Child(kNoNode, uint8_t(b)), f.Find(f.tree().Top(), char(b)));
    };
    check();
    // Remove about half, put a quarter back, in a shuffled order.
    for (size_t p = 0; p < parents.size(); ++p) {
        std::shuffle(children[p].begin(), children[p].end(), random);
        const size_t half = children[p].size() / 2;
        for (size_t i = 0; i < half; ++i) f.tree().Unlink(children[p][i], parents[p]);
        for (size_t i = 0; i < half / 2; ++i) f.tree().LinkChild(children[p][i], parents[p]);
    }
    check();
    // Splitting a parent moves its children below the new tail.
    const NodeRef parent = f.Add(300, 3, 5);
    for (uint32_t b = 0; b < 256; b += 5) f.Add(b, 1, 2, parent);
    const NodeRef tail = f.tree().SplitEdge(parent, 1);
    ASSERT_NE(tail, kNoNode);
    parents.push_back(parent);
    parents.push_back(tail);
    EXPECT_EQ(f.tree().Child(parent, uint8_t(text[301])), tail);
    check();
}

// Paths walked together give exactly the nodes that one Descend after the
// other gives, at every position of a trie built from a real text.
TEST(HuffdicTrie, PathsWalkedTogetherMatchSingleDescents) {
    std::string text;
    std::mt19937 random(11);
    const char* words[] = {"the ", "lamp ", "keeper ", "of ", "harbour ", "light ", "tide ", "\n"};
    while (text.size() < 20000) text += words[random() % 8];
    Fixture f(text);
    f.c.BuildTree(4096);
    f.tree().AllocateTables();
    f.tree().RebuildTables();
    const uint32_t n = uint32_t(text.size());
    std::vector<uint32_t> positions(n);
    for (uint32_t i = 0; i < n; ++i) positions[i] = i;
    std::vector<std::vector<std::pair<NodeRef, uint32_t>>> together(n);
    // Some walks are stopped early by the visitor, as the parses do.
    f.tree().WalkPaths(positions.data(), n, [&](uint32_t i, NodeRef node, uint32_t length) {
        together[i].emplace_back(node, length);
        return length < 40;
    });
    for (uint32_t p = 0; p < n; ++p) {
        std::vector<std::pair<NodeRef, uint32_t>> single;
        bookdb::TrieCursor cursor;
        uint32_t length = 0;
        while (f.tree().Descend(p, length, cursor)) {
            length += f.c.Node(cursor.node).length;
            single.emplace_back(cursor.node, length);
            if (length >= 40) break;
        }
        ASSERT_EQ(together[p], single) << "position " << p;
    }
    f.tree().FreeTables();
}

// Laid out in walk order, a trie keeps its rings, labels, counts and states;
// every lookup and walk answers what it answered before (with and without
// the direct tables), also after edges are split in the laid-out form and
// after a ring operation takes it back to the child index.
TEST(HuffdicTrie, ALaidOutTrieAnswersAsBefore) {
    std::string text;
    std::mt19937 random(13);
    const char* words[] = {"the ", "lamp ", "keeper ", "of ", "harbour ", "light ", "tide ", "\n", "\xC3\xA9t\xC3\xA9 "};
    while (text.size() < 6000) text += words[random() % 9];
    text += "#";  // once: never a child
    Fixture f(text);
    ASSERT_TRUE(f.c.BuildTree(4096));
    f.tree().OrderSiblings();
    const uint32_t n = uint32_t(text.size());
    // Nodes are compared by what they hold, since their numbers change.
    auto describe = [&](NodeRef node) {
        const bookdb::ElimNode& x = f.c.Node(node);
        return f.Label(node) + "/" + std::to_string(x.count) + "/" + std::to_string(x.state);
    };
    auto shape = [&] {
        std::vector<std::string> nodes;
        f.tree().ForEachNode([&](NodeRef node, uint32_t depth) { nodes.push_back(describe(node) + "@" + std::to_string(depth)); });
        return nodes;
    };
    auto walks = [&](bool tables) {
        if (tables) {
            f.tree().AllocateTables();
            f.tree().RebuildTables();
        }
        std::vector<uint32_t> positions(n);
        for (uint32_t i = 0; i < n; ++i) positions[i] = i;
        std::vector<std::string> paths(n);
        f.tree().WalkPaths(positions.data(), n, [&](uint32_t i, NodeRef node, uint32_t length) {
            paths[i] += describe(node) + "@" + std::to_string(length) + " ";
            return true;
        });
        for (uint32_t p = 0; p < n; p += 7) {
            std::string single;
            bookdb::TrieCursor cursor;
            uint32_t length = 0;
            while (f.tree().Descend(p, length, cursor)) {
                length += f.c.Node(cursor.node).length;
                single += describe(cursor.node) + "@" + std::to_string(length) + " ";
            }
            EXPECT_EQ(single, paths[p]) << "position " << p;
        }
        if (tables) f.tree().FreeTables();
        return paths;
    };
    // Every (node, byte) lookup against a walk of the node's ring.
    auto lookups = [&] {
        f.tree().ForEachNode([&](NodeRef node, uint32_t) {
            for (int b = 0; b < 256; ++b)
                ASSERT_EQ(f.tree().Child(node, uint8_t(b)), f.Find(f.c.Node(node).child, char(b))) << describe(node);
        });
        for (int b = 0; b < 256; ++b) ASSERT_EQ(f.tree().Child(kNoNode, uint8_t(b)), f.Find(f.tree().Top(), char(b)));
    };
    auto exacts = [&] {
        std::vector<std::string> found;
        for (uint32_t p = 0; p + 12 <= n; p += 37) {
            for (uint32_t length = 1; length <= 12; ++length) {
                const NodeRef exact = f.tree().FindExact(p, length);
                found.push_back(exact == kNoNode ? "-" : describe(exact));
            }
        }
        return found;
    };
    const auto exactsBefore = exacts();
    const auto shapeBefore = shape();
    const auto walksBefore = walks(false);
    const auto nodesBefore = f.tree().NodeNumber();
    ASSERT_TRUE(f.tree().LayOut());
    EXPECT_TRUE(f.tree().LaidOut());
    EXPECT_EQ(f.tree().NodeNumber(), nodesBefore);
    EXPECT_EQ(f.tree().PoolSize(), nodesBefore + 1);  // the free nodes are gone
    EXPECT_EQ(shape(), shapeBefore);
    EXPECT_EQ(walks(false), walksBefore);
    EXPECT_EQ(walks(true), walksBefore);
    lookups();
    EXPECT_EQ(exacts(), exactsBefore);
    // Splits in the laid-out form: the head keeps its place, the tail takes
    // the children.
    std::vector<NodeRef> longOnes;
    f.tree().ForEachNode([&](NodeRef node, uint32_t) {
        if (f.c.Node(node).length >= 3 && longOnes.size() < 40) longOnes.push_back(node);
    });
    ASSERT_FALSE(longOnes.empty());
    for (NodeRef x : longOnes) {
        const std::string label = f.Label(x);
        const NodeRef tail = f.tree().SplitEdge(x, 1);
        ASSERT_NE(tail, kNoNode);
        EXPECT_EQ(f.Label(x) + f.Label(tail), label);
        EXPECT_EQ(f.tree().Child(x, uint8_t(label[1])), tail);
    }
    EXPECT_TRUE(f.tree().LaidOut());
    lookups();
    const auto walksSplit = walks(true);
    // A ring operation leaves the laid-out form; lookups go on answering.
    const NodeRef extra = f.c.NewNode(n - 1, 1, 2);
    f.tree().LinkChild(extra, longOnes.front());
    EXPECT_FALSE(f.tree().LaidOut());
    lookups();
    f.tree().Unlink(extra, longOnes.front());
    EXPECT_EQ(walks(true), walksSplit);
}

// The grouped passes must build what the passes over increasing positions
// build: the same nodes in the same ring order with the same counts,
// states and start positions, the same steps and the same infos, also
// where the budget cuts a pass short and where the node limit refuses
// nodes (both make the outcome depend on the order of the positions), and
// also when every pass after the first sweeps and splits its groups in
// parts on three threads.
TEST(HuffdicTrie, GroupedPassesBuildTheTrieOfThePassesOverPositions) {
    std::mt19937 random(61);
    auto prose = [&](size_t bytes) {
        const char* words[] = {"the ", "lamp ", "keeper ", "of ", "harbour ", "light ", "tide ", ".\n", "lamplight "};
        std::string s;
        while (s.size() < bytes) s += words[random() % 9];
        s.resize(bytes);
        return s;
    };
    auto randomBytes = [&](size_t bytes, uint32_t alphabet) {
        std::string s(bytes, '\0');
        for (char& ch : s) ch = char('a' + random() % alphabet);
        return s;
    };
    std::string fibonacci = "a", previous = "b";
    while (fibonacci.size() < 3000) {
        std::string next = fibonacci + previous;
        previous = fibonacci;
        fibonacci = next;
    }
    std::string periodic;
    while (periodic.size() < 1500) periodic += "abcabd";
    std::string binary = randomBytes(3000, 256);
    for (char& ch : binary) ch = char(uint8_t(ch) * 37);
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"empty", ""},
        {"one byte", "x"},
        {"two equal bytes", "xx"},
        {"position 0 repeats", "qr-qr-qr"},
        {"prose", prose(6000)},
        {"a run inside prose", prose(1500) + std::string(700, '=') + prose(1500)},
        // Strings that go on alike for many passes up to the last byte.
        // (NUL bytes: a read one past the end would match the string's
        // terminator.)
        {"a run ending the text", prose(1000) + std::string(300, '\0')},
        {"a repeat ending the text", [&] {
             const std::string block = randomBytes(150, 26);
             return prose(800) + block + std::string(1, '\0') + prose(300) + block;
         }()},
        {"periodic", periodic},
        {"Fibonacci", fibonacci},
        {"two letters", randomBytes(3000, 2)},
        {"random bytes", binary},
    };
    for (const auto& t : texts) {
        for (const uint32_t maxPass : {64u, 700u, 4096u}) {
            // Unlimited first, to learn the steps of the passes; then budgets
            // that cut a pass in the middle and at the start, and node limits
            // reached early and late.
            struct Limits {
                uint64_t steps;
                uint32_t nodes;
            };
            std::vector<Limits> limits = {{UINT64_MAX, 0xFFFFFFF0u}};
            for (size_t i = 0; i < limits.size(); ++i) {
                SCOPED_TRACE(std::string(t.name) + ", passes below " + std::to_string(maxPass) + ", budget " +
                             std::to_string(limits[i].steps) + ", node limit " + std::to_string(limits[i].nodes));
                // By positions, grouped, grouped in parts.
                std::vector<uint32_t> tries[3];
                uint64_t used[3];
                uint32_t nodes[3];
                std::vector<std::string> infos[3];
                for (int way = 0; way < 3; ++way) {
                    const bool grouped = way != 0;
                    coretest::CapturedMessages messages;
                    Fixture f(t.text);
                    if (way == 2) {
                        f.c.SetThreads(3);
                        f.c.SplitPassesFrom(1);
                    }
                    f.c.Budget().limit = limits[i].steps;
                    f.tree().SetNodeLimit(limits[i].nodes);
                    ASSERT_TRUE(grouped ? f.c.BuildTree(maxPass) : f.c.BuildTreeByPositions(maxPass));
                    tries[way] = bookdb::ListTrie(f.tree());
                    used[way] = f.c.Budget().used;
                    nodes[way] = f.tree().NodeNumber();
                    infos[way] = messages.All();
                    // A grouped trie answers lookups through its child index.
                    if (grouped && f.tree().Top() != kNoNode) {
                        f.tree().ForEachNode([&](NodeRef node, uint32_t) {
                            const NodeRef kid = f.c.Node(node).child;
                            if (kid != kNoNode) {
                                ASSERT_EQ(f.tree().Child(node, uint8_t(f.Label(kid)[0])), kid);
                            }
                        });
                    }
                }
                for (int way = 1; way < 3; ++way) {
                    EXPECT_EQ(tries[way], tries[0]) << "way " << way;
                    EXPECT_EQ(used[way], used[0]) << "way " << way;
                    EXPECT_EQ(nodes[way], nodes[0]) << "way " << way;
                    EXPECT_EQ(infos[way], infos[0]) << "way " << way;
                }
                if (i == 0 && used[0] > 16) {
                    // passes stop once they have spent a sixteenth of the limit
                    limits.push_back({used[0] * 16 / 3, 0xFFFFFFF0u});
                    limits.push_back({used[0] * 16 * 2 / 3, 0xFFFFFFF0u});
                    limits.push_back({16 * 100, 0xFFFFFFF0u});
                    limits.push_back({UINT64_MAX, nodes[0] / 2});
                    limits.push_back({UINT64_MAX, 3});
                }
            }
        }
    }
}

// Rings ordered on several threads (a run of parents each) come out as on
// one, for the same steps.
TEST(HuffdicTrie, SiblingsOrderedOnSeveralThreadsAsOnOne) {
    std::mt19937 random(5);
    std::string text(160000, 'a');
    for (char& ch : text) ch = char('a' + random() % 5);
    std::vector<uint32_t> tries[2];
    uint64_t steps[2];
    for (const unsigned threads : {1u, 3u}) {
        Fixture f(text);
        ASSERT_TRUE(f.c.BuildTree(4096));
        ASSERT_GE(f.c.PoolSize(), 1u << 16);  // enough nodes to be split
        // Out of order first: the rings reversed.
        std::vector<NodeRef> parents;
        f.tree().ForEachNode([&](NodeRef node, uint32_t) { parents.push_back(node); });
        for (const NodeRef parent : parents) {
            const std::vector<NodeRef> ring = f.Ring(f.c.Node(parent).child);
            for (size_t i = ring.size(); i-- > 1;) f.c.Node(ring[i]).next = ring[i - 1];
            if (ring.size() > 1) f.c.Node(ring.front()).next = ring.back();
        }
        core::WorkerPool pool(threads);
        const uint64_t before = f.c.Budget().used;
        f.tree().OrderSiblings(&pool);
        steps[threads > 1] = f.c.Budget().used - before;
        tries[threads > 1] = bookdb::ListTrie(f.tree());
    }
    EXPECT_EQ(tries[1], tries[0]);
    EXPECT_EQ(steps[1], steps[0]);
}

// A build that leaves the child index to LayOut (the driver's) gives the
// laid-out trie of a whole build, and lookups work before and after the
// trie leaves the laid-out form.
TEST(HuffdicTrie, ABuildLeftToLayOutGivesTheSameLaidOutTrie) {
    std::mt19937 random(7);
    std::string prose;
    const char* words[] = {"the ", "lamp ", "keeper ", "of ", "harbour ", "light ", ".\n"};
    while (prose.size() < 4000) prose += words[random() % 7];
    for (const std::string& text : {prose, prose.substr(0, 900) + std::string(400, '=') + prose.substr(0, 900),
                                    std::string("x")}) {
        std::vector<uint32_t> tries[2];
        uint64_t used[2];
        std::vector<std::string> paths[2];
        for (int left = 0; left < 2; ++left) {
            Fixture f(text);
            ASSERT_TRUE(f.c.BuildTree(4096, left == 1));
            f.tree().OrderSiblings();
            ASSERT_TRUE(f.tree().LayOut());
            tries[left] = bookdb::ListTrie(f.tree());
            const uint32_t n = uint32_t(text.size());
            std::vector<uint32_t> positions(n);
            for (uint32_t i = 0; i < n; ++i) positions[i] = i;
            paths[left].resize(n);
            f.tree().WalkPaths(positions.data(), n, [&](uint32_t i, NodeRef node, uint32_t length) {
                paths[left][i] += f.Label(node) + "@" + std::to_string(length) + " ";
                return true;
            });
            used[left] = f.c.Budget().used;
            auto lookups = [&] {
                f.tree().ForEachNode([&](NodeRef node, uint32_t) {
                    const NodeRef kid = f.c.Node(node).child;
                    if (kid != kNoNode) {
                        ASSERT_EQ(f.tree().Child(node, uint8_t(f.Label(kid)[0])), kid);
                    }
                });
            };
            lookups();
            // A ring operation leaves the laid-out form for the child index.
            NodeRef leaf = kNoNode;
            f.tree().ForEachNode([&](NodeRef node, uint32_t) {
                if (f.c.Node(node).child == kNoNode) leaf = node;
            });
            ASSERT_NE(leaf, kNoNode);
            const NodeRef extra = f.c.NewNode(0, 1, 2);
            f.tree().LinkChild(extra, leaf);
            ASSERT_FALSE(f.tree().LaidOut());
            EXPECT_EQ(f.tree().Child(leaf, uint8_t(text[0])), extra);
            f.tree().Unlink(extra, leaf);
            lookups();
        }
        EXPECT_EQ(tries[1], tries[0]);
        EXPECT_EQ(paths[1], paths[0]);
        EXPECT_EQ(used[1], used[0]);
    }
}

TEST(HuffdicTrie, AChain8191DeepIsBuiltWalkedAndFreedWithoutRecursion) {
    Fixture f(std::string(8200, 'a'));
    NodeRef parent = kNoNode;
    for (uint32_t i = 0; i < 8191; ++i) parent = f.Add(i, 1, 8200 - i, parent, i % 3 == 0 ? 1 : 0);
    EXPECT_EQ(f.tree().MeasureDepth(), 8191u);
    f.tree().OrderSiblings();
    f.tree().EliminateSubsumed();
    f.tree().EliminateCovered();
    f.tree().ResetShortStates();
    f.c.EliminateWeakest();
    EXPECT_FALSE(f.c.CollectPhrases(false));
    EXPECT_EQ(f.tree().FindExact(0, 8191), parent);
    f.tree().FreeNodes();
    EXPECT_EQ(f.tree().Top(), kNoNode);
    EXPECT_EQ(f.tree().NodeNumber(), 0u);
}

TEST(HuffdicTrie, SplitPenaltyGrowsWithTheText) {
    const struct {
        uint32_t length;
        int64_t penalty;
    } cases[] = {{1000, 20}, {1u << 20, 110}, {2048u << 10, 200}, {2049u << 10, 200}, {4u << 20, 210}};
    for (const auto& c : cases) EXPECT_EQ(bookdb::HuffdicSplitPenalty(c.length), c.penalty) << c.length;
}

TEST(HuffdicTrie, ScoresFollowTheTableAndInvalidStaysInvalid) {
    Fixture f(std::string(100, 'a'));
    const NodeRef n = f.c.NewNode(0, 1);
    struct Case {
        uint32_t count;
        int32_t state;
        uint32_t length;
        bool square, shortMode, selected;
        int64_t score;
    };
    const int64_t invalid = bookdb::kInvalidScore;
    const Case cases[] = {
        {10, 0, 6, false, false, false, 10 * 6 - 50 - 11},
        {10, 0, 6, true, false, false, 10 * 36 - 250 - 11},
        {10, 2, 6, false, false, false, 60 - 50},
        {10, 2, 6, false, false, true, 5},
        {10, 0, 6, false, false, true, invalid},
        {1, 2, 6, false, false, false, invalid},
        {10, -1, 6, false, false, false, invalid},
        {10, -1, 3, false, false, false, 0},
        {10, 0, 3, false, true, false, 30 - 10 - 5},
        {10, 1, 3, false, true, false, 20},
        {10, 0, 3, false, true, true, invalid},
        {1, 0, 1, false, true, false, 0},
        {1, 0, 2, false, true, false, invalid},
        {10, -1, 1, false, true, false, invalid},
        {0xFFFFFFFF, 3, 8000, true, false, false, int64_t(0xFFFFFFFF) * 8000 * 8000 - 25 * int64_t(0xFFFFFFFF)},
    };
    for (const Case& c : cases) {
        f.c.Node(n).count = c.count;
        f.c.Node(n).state = c.state;
        const bookdb::MatchCandidate m{n, c.length, 0, 0};
        EXPECT_EQ(f.c.ScoreMatches(&m, 1, false, 0, c.square, c.shortMode, c.selected), c.score)
            << c.count << " " << c.state << " " << c.length;
        // A penalty never turns an invalid score into a valid one.
        const int64_t penalised = f.c.ScoreMatches(&m, 1, true, 200, c.square, c.shortMode, c.selected);
        EXPECT_EQ(penalised, c.score == invalid ? invalid : c.score - 200);
    }
}

TEST(HuffdicTrie, AnEdgeIsSplitWhereTheHeadPaysBetterAndReachesFurther) {
    // "abcde" + "fghijklmno": a -> "bcdefghij" (used twice), f -> "ghijklmno"
    // (a thousand times). Stopping after "abcde" lets the parse take the
    // heavy phrase at once.
    Fixture f("abcdefghijklmno");
    f.TopLevel();
    const NodeRef a = f.Find(f.tree().Top(), 'a');
    const NodeRef fNode = f.Find(f.tree().Top(), 'f');
    const NodeRef tail = f.Add(1, 9, 2, a);
    const NodeRef heavy = f.Add(6, 9, 1000, fNode);
    f.c.SplitByParse(20);
    EXPECT_EQ(f.Label(tail), "bcde");
    EXPECT_EQ(f.c.Node(tail).state, 1);
    const auto below = f.Ring(f.c.Node(tail).child);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(f.Label(below[0]), "fghij");
    EXPECT_EQ(f.c.Node(below[0]).count, 2u);
    EXPECT_EQ(f.c.Node(heavy).state, 1);

    // Without the heavy phrase a well-used edge is taken whole.
    Fixture g("abcdefghijklmno");
    g.TopLevel();
    const NodeRef ga = g.Find(g.tree().Top(), 'a');
    const NodeRef gtail = g.Add(1, 9, 20, ga);
    g.c.SplitByParse(20);
    EXPECT_EQ(g.Label(gtail), "bcdefghij");
    EXPECT_EQ(g.c.Node(gtail).state, 1);
    EXPECT_EQ(g.c.Node(gtail).child, kNoNode);
}

TEST(HuffdicTrie, PhrasesOfTenBytesOrMoreAreCodedShorterOnesLiteral) {
    Fixture f("abcdefghi|ABCDEFGHIJ");
    f.TopLevel();
    const NodeRef nine = f.Add(1, 8, 2, f.Find(f.tree().Top(), 'a'), 1);
    const NodeRef ten = f.Add(11, 9, 2, f.Find(f.tree().Top(), 'A'), 1);
    for (const bool encode : {false, true}) {
        SCOPED_TRACE(encode);
        ASSERT_FALSE(f.c.CollectPhrases(encode));
        bool sawNine = false, sawTen = false;
        for (const bookdb::PhraseEntry& e : f.c.Phrases()) {
            if (e.phrase == nine) {
                sawNine = true;
                EXPECT_FALSE(e.coded);
                EXPECT_EQ(e.size, 9u);
            }
            if (e.phrase == ten) {
                sawTen = true;
                EXPECT_EQ(e.coded, encode);
                // Coded by its ten single bytes.
                EXPECT_EQ(e.size, 10u);
                if (encode) {
                    std::string spelled;
                    for (uint32_t k = 0; k < e.size; ++k) spelled += f.Label(f.c.SubPhrases(e)[k]);
                    EXPECT_EQ(spelled, "ABCDEFGHIJ");
                }
            }
        }
        EXPECT_TRUE(sawNine && sawTen);
    }
}

TEST(HuffdicTrie, TheWeakestFifthOfThePhrasesIsEliminated) {
    for (const uint32_t used : {7u, 4u, 10u}) {
        SCOPED_TRACE(used);
        Fixture f("abcdefghijklmnopqrstuvwxyz");
        f.TopLevel();
        std::vector<NodeRef> phrases;
        for (uint32_t i = 0; i < used; ++i) {
            // Two-byte phrases used i + 1 times: gain (2 - 1) * (i + 1) - 5.
            const NodeRef top = f.Find(f.tree().Top(), char('a' + 2 * i));
            phrases.push_back(f.Add(2 * i + 1, 1, 1, top, int32_t(i + 1)));
        }
        f.c.EliminateWeakest();
        uint32_t eliminated = 0;
        for (uint32_t i = 0; i < used; ++i) {
            const bookdb::ElimNode& n = f.c.Node(phrases[i]);
            EXPECT_EQ(n.count, i + 1);
            if (n.state == -1) {
                ++eliminated;
                EXPECT_LT(i, used / 5);  // the weakest go
            } else {
                EXPECT_EQ(n.state, 0);
            }
        }
        EXPECT_EQ(eliminated, used / 5);
    }
}

TEST(HuffdicTrie, SubstringsCountedLessOftenNeverEliminateAString) {
    // "abcdefgh" occurs 10 times; its substring "bcdefgh" once more on its
    // own, so it is not nearly always alone: nothing is eliminated. Counts
    // set by hand: the substring counted fewer times than the string must
    // not wrap around into a huge ratio.
    Fixture f("abcdefgh abcdefgh");
    f.TopLevel();
    const NodeRef s = f.Add(1, 7, 10, f.Find(f.tree().Top(), 'a'));
    const NodeRef t = f.Add(2, 6, 3, f.Find(f.tree().Top(), 'b'));
    f.tree().EliminateSubsumed();
    EXPECT_EQ(f.c.Node(s).state, 0);
    // With the substring far more common alone, the string goes.
    f.c.Node(t).count = 1000;
    f.tree().EliminateSubsumed();
    EXPECT_EQ(f.c.Node(s).state, -1);
}

}  // namespace
