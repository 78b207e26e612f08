#pragma once
// The octree colour quantizer: colours are sorted by their bits 7 to 1 (bit
// 0 never separates colours), the newest node of the deepest reducible
// level is folded into a leaf whenever there are too many leaves, and the
// leaves, visited depth first, make the palette.

#include <array>
#include <cstdint>

#include "image/RasterImage.h"

namespace image {

class OctreeQuantizer {
public:
    OctreeQuantizer() = default;
    ~OctreeQuantizer();
    OctreeQuantizer(const OctreeQuantizer&) = delete;
    OctreeQuantizer& operator=(const OctreeQuantizer&) = delete;

    // Adds `count` pixels of one colour; a run of one colour is added once.
    void AddColour(uint8_t red, uint8_t green, uint8_t blue, uint64_t count = 1);
    // Adds `count` pixels whose channels sum to the given sums, all taking
    // the path of (red, green, blue): pixels gathered beforehand that differ
    // only in bit 0, which never separates colours.
    void AddPixels(uint8_t red, uint8_t green, uint8_t blue, uint64_t count, uint64_t redSum, uint64_t greenSum,
                   uint64_t blueSum);
    // Folds nodes until at most `maxLeaves` leaves are left (or nothing can
    // be folded).
    void ReduceTo(uint32_t maxLeaves);
    uint32_t LeafCount() const { return leafCount_; }
    // Numbers the leaves depth first and writes up to `capacity` colours;
    // answers the number of leaves.
    uint32_t MakePalette(RgbQuad* palette, uint32_t capacity);
    // The palette index of a colour: its leaf, or the leaf reached through
    // the first existing children; -1 for an empty tree. Recent answers are
    // kept, since pictures repeat colours.
    int32_t Lookup(RgbQuad colour) const;

private:
    struct Node {
        bool leaf = false;
        uint8_t index = 0;
        uint8_t level = 0;
        uint64_t count = 0;
        uint64_t red = 0, green = 0, blue = 0;
        Node* children[8] = {};
        Node* nextReducible = nullptr;
    };

    int32_t WalkTo(RgbQuad colour) const;
    Node* NewNode(uint8_t level);
    bool ReduceOnce();
    void Free(Node* node);
    void Number(Node* node, RgbQuad* palette, uint32_t capacity, uint32_t& next);

    Node* root_ = nullptr;
    uint32_t leafCount_ = 0;
    Node* reducible_[8] = {};
    uint8_t leafLevel_ = 8;

    // Recent lookups by the colour's bits 7 to 1 (the bits the walk reads),
    // tagged with kCacheUsed; any change to the tree makes it stale, and a
    // stale cache is emptied by the next lookup.
    static constexpr uint32_t kCacheUsed = 1u << 31;
    static constexpr int32_t kCacheBits = 10;
    mutable std::array<uint32_t, 1u << kCacheBits> cacheKeys_{};
    mutable std::array<int16_t, 1u << kCacheBits> cacheAnswers_{};
    mutable bool cacheCurrent_ = true;
};

}  // namespace image
