/*
 * Turns one parse into start and end callbacks in document order, freeing finished nodes on the
 * way. A new element can make NodeAdding hand over pending nodes, end finished elements and drop
 * their records. A final pass delivers the rest.
 */
#include "markup/StreamedDocument.h"

#include "core/TextScanner.h"

namespace markup {

void StreamedDocument::ParseStreamed(core::TextScanner& text) {
    started_.clear();
    keeping_ = 0;
    next_ = 1;
    SetMode(kParseFull);
    SetNodeAddingCalls(true);
    Parse(text);
    SetNodeAddingCalls(false);
    HandOver();
    // No later node will show the remaining elements finished, so they end here, innermost first.
    EndAbove(0);
}

void StreamedDocument::HandOver() {
    for (; next_ < NodeCount(); ++next_) {
        const XmlNode& node = NodeAt(next_);
        // A parent of 0 matches no entry, so every started element ends.
        size_t depth = started_.size();
        while (depth > 0 && started_[depth - 1].element != node.parent) --depth;
        EndAbove(depth);
        NodeStarted(next_);
        if (NodeAt(next_).kind != kElementNode) continue;
        const bool keeps = KeepsSubtree(next_);
        started_.push_back({next_, keeps});
        if (keeps) ++keeping_;
    }
}

void StreamedDocument::EndAbove(size_t depth) {
    while (started_.size() > depth) {
        const Started done = started_.back();
        started_.pop_back();
        if (done.keeps) --keeping_;
        ElementEnded(done.element);
    }
}

void StreamedDocument::NodeAdding(uint32_t parent, int32_t kind) {
    if (kind != kElementNode) return;
    // Only inside a parse, under its innermost open element: everything
    // after that element in the arena is then inside it and finished.
    core::Storage<uint32_t>& open = OpenElements();
    const uint32_t innermost = open.Size() > 0 ? *open.Get(open.Size() - 1) : 0;
    if (parent != innermost || parent >= NodeCount()) return;
    HandOver();
    size_t depth = started_.size();
    while (depth > 0 && started_[depth - 1].element > parent) --depth;
    EndAbove(depth);
    // Dropped handles are reused: with parent 5 and nodes 6 to 9 dropped, next_ returns to 6, or
    // new nodes would be skipped.
    if (keeping_ == 0 && DropNodesFrom(parent + 1)) next_ = parent + 1;
}

}  // namespace markup
