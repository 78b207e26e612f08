/*
 * Gathers colours into a tree of bit levels, merges its deepest nodes until few enough leaves
 * remain, and turns the leaves into palette entries that colours can be looked up against. The
 * expected order is adding colours, ReduceTo, MakePalette, then Lookup, because the indices Lookup
 * returns are assigned only while the palette is made. The reducible lists, the leaf level and the
 * leaf count tie adding to folding: once a level is folded, later colours stop there. Adding,
 * folding and renumbering each mark the lookup cache stale.
 */
#include "image/OctreeQuantizer.h"

namespace image {

namespace {
// Child of a colour at `level`: bit (8 - level) of red, green and blue; at
// level 0 every colour takes child 0.
int32_t ChildIndex(uint8_t red, uint8_t green, uint8_t blue, uint8_t level) {
    if (level == 0) return 0;
    // Level 1 reads bit 7 and level 7 reads bit 1. For (200, 100, 50), level 1 gives bits 1, 0, 0
    // and child 4; level 2 gives 1, 1, 0 and child 6.
    const int32_t shift = 8 - level;
    return ((red >> shift) & 1) << 2 | ((green >> shift) & 1) << 1 | ((blue >> shift) & 1);
}
}  // namespace

OctreeQuantizer::~OctreeQuantizer() { Free(root_); }

void OctreeQuantizer::Free(Node* node) {
    if (!node) return;
    for (Node* child : node->children) Free(child);
    delete node;
}

OctreeQuantizer::Node* OctreeQuantizer::NewNode(uint8_t level) {
    Node* node = new Node;
    node->level = level;
    // Inner nodes go to the front of their level's list, which is why the newest is folded first.
    if (level >= leafLevel_) {
        node->leaf = true;
        ++leafCount_;
    } else {
        node->nextReducible = reducible_[level];
        reducible_[level] = node;
    }
    return node;
}

void OctreeQuantizer::AddColour(uint8_t red, uint8_t green, uint8_t blue, uint64_t count) {
    AddPixels(red, green, blue, count, red * count, green * count, blue * count);
}

void OctreeQuantizer::AddPixels(uint8_t red, uint8_t green, uint8_t blue, uint64_t count, uint64_t redSum,
                                uint64_t greenSum, uint64_t blueSum) {
    if (!root_) root_ = NewNode(0);
    Node* node = root_;
    while (!node->leaf) {
        Node*& child = node->children[ChildIndex(red, green, blue, node->level)];
        if (!child) child = NewNode(static_cast<uint8_t>(node->level + 1));
        node = child;
    }
    node->count += count;
    node->red += redSum;
    node->green += greenSum;
    node->blue += blueSum;
    cacheCurrent_ = false;
}

// First steps leafLevel_ up past levels with nothing to fold. The node then taken has only leaves
// as children, so their sums are complete. False means no inner node is left.
bool OctreeQuantizer::ReduceOnce() {
    while (leafLevel_ > 0 && !reducible_[leafLevel_ - 1]) --leafLevel_;
    if (leafLevel_ == 0) return false;
    Node* node = reducible_[leafLevel_ - 1];
    reducible_[leafLevel_ - 1] = node->nextReducible;
    node->nextReducible = nullptr;
    uint32_t children = 0;
    for (Node*& child : node->children) {
        if (!child) continue;
        node->count += child->count;
        node->red += child->red;
        node->green += child->green;
        node->blue += child->blue;
        Free(child);
        child = nullptr;
        ++children;
    }
    node->leaf = true;
    // Three children becoming one leaf lower the count by 2. A single child lowers it by 0, so
    // ReduceTo may need several folds for one leaf less.
    leafCount_ -= children - 1;
    cacheCurrent_ = false;
    return true;
}

void OctreeQuantizer::ReduceTo(uint32_t maxLeaves) {
    while (leafCount_ > maxLeaves && ReduceOnce()) {
    }
}

void OctreeQuantizer::Number(Node* node, RgbQuad* palette, uint32_t capacity, uint32_t& next) {
    if (!node) return;
    if (node->leaf) {
        // The index has 8 bits, so indices are distinct only with at most 256 leaves.
        node->index = static_cast<uint8_t>(next);
        // Averages round down: a red sum of 500 over 3 pixels gives 166. Leaves beyond `capacity`
        // are counted but not written.
        if (next < capacity && node->count) {
            palette[next] = RgbQuad{static_cast<uint8_t>(node->blue / node->count),
                                    static_cast<uint8_t>(node->green / node->count),
                                    static_cast<uint8_t>(node->red / node->count), 0};
        }
        ++next;
        return;
    }
    for (Node* child : node->children) Number(child, palette, capacity, next);
}

uint32_t OctreeQuantizer::MakePalette(RgbQuad* palette, uint32_t capacity) {
    uint32_t next = 0;
    Number(root_, palette, capacity, next);
    cacheCurrent_ = false;
    return next;
}

int32_t OctreeQuantizer::Lookup(RgbQuad colour) const {
    if (!cacheCurrent_) {
        cacheKeys_.fill(0);
        cacheCurrent_ = true;
    }
    // Seven bits a channel, so red 200 and 201 share a key. The used bit keeps a key from
    // equalling 0, the mark of an empty slot.
    const uint32_t key =
        kCacheUsed | uint32_t(colour.red >> 1) << 14 | uint32_t(colour.green >> 1) << 7 | uint32_t(colour.blue >> 1);
    // The top 10 bits of the product choose one of 1,024 slots. Colliding colours replace each
    // other, and comparing the full key prevents a wrong answer.
    const uint32_t slot = (key * 2654435761u) >> (32 - kCacheBits);
    if (cacheKeys_[slot] == key) return cacheAnswers_[slot];
    const int32_t index = WalkTo(colour);
    cacheKeys_[slot] = key;
    cacheAnswers_[slot] = static_cast<int16_t>(index);
    return index;
}

int32_t OctreeQuantizer::WalkTo(RgbQuad colour) const {
    const Node* node = root_;
    while (node) {
        if (node->leaf) return node->index;
        const Node* next = node->children[ChildIndex(colour.red, colour.green, colour.blue, node->level)];
        if (!next) {
            // After this detour the walk goes on with the colour's own bits. Inner nodes have at
            // least one child, so it ends at a leaf.
            for (const Node* child : node->children)
                if (child) {
                    next = child;
                    break;
                }
        }
        node = next;
    }
    return -1;
}

}  // namespace image
