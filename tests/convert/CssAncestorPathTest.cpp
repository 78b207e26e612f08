#include "convert/CssAncestorPath.h"

#include <gtest/gtest.h>

#include <vector>

namespace convert {
namespace {

// Nested divisions under "div > div > ... > div" (1,024 compounds): each
// division completes one chain more than its parent, up to 1,023 that a
// child reads, so the completions kept for child links grow by about a
// thousand a level. Past their cap an element keeps none, and "div > x"
// stops holding under it, at about depth 1,537; it holds again once the
// path is back above the cap.
TEST(CssAncestorPath, CompletionsKeptForChildLinksStopAtTheirCap) {
    CssAncestorPath path;
    CssContextStep div;
    div.compound.element = "div";
    div.child = true;
    ASSERT_GE(path.AddChain(std::vector<CssContextStep>(1024, div), false), 0);
    const int32_t parentIsDiv = path.AddChain({div}, true);
    ASSERT_GE(parentIsDiv, 0);

    CssIdentity identity;
    identity.name = "div";
    int depth = 0;
    while (depth < 3000) {
        path.Enter(identity);
        ++depth;
        if (!path.HoldsForChild(parentIsDiv)) break;
    }
    EXPECT_GT(depth, 1500);
    EXPECT_LT(depth, 1600);
    EXPECT_TRUE(path.Holds(parentIsDiv));  // a descendant link is not capped

    // Back above the cap, each parent's completions count again.
    for (int i = 0; i < 100; ++i, --depth) path.Leave();
    EXPECT_TRUE(path.HoldsForChild(parentIsDiv));
    for (; depth > 1; --depth) path.Leave();
    EXPECT_TRUE(path.HoldsForChild(parentIsDiv));
    path.Leave();
    EXPECT_FALSE(path.HoldsForChild(parentIsDiv));
    EXPECT_FALSE(path.Holds(parentIsDiv));
}

}  // namespace
}  // namespace convert
