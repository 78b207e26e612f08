/*
 * Walks a document's children in order, optionally descending into elements, and hands out the
 * handles of one kind or of any. First sets the start container; Next resumes from the container
 * and position kept in the object, with the outer levels saved on a stack. An element comes before
 * its own content.
 */
#include "markup/XmlParser.h"

#include "core/Allocation.h"

namespace markup {

uint32_t NodeIterator::First(XmlParser& document, uint32_t container, int32_t kind, bool descend) {
    document_ = &document;
    container_ = container;
    current_ = kNoNode;
    position_ = 0;
    saved_.SetSize(0);
    return Next(kind, descend);
}

uint32_t NodeIterator::Next(int32_t kind, bool descend) {
    while (document_ && container_ != kNoNode) {
        const XmlNode& container = document_->NodeAt(container_);
        if (container_ >= document_->NodeCount() || position_ >= container.children.Count()) {
            if (saved_.Size() == 0) break;
            const Level& level = *saved_.Get(saved_.Size() - 1);
            container_ = level.container;
            position_ = level.position;
            saved_.SetSize(saved_.Size() - 1);
            continue;
        }
        const uint32_t child = container.children.Get(position_++);
        if (child >= document_->NodeCount()) continue;
        const int32_t childKind = document_->NodeAt(child).kind;
        if (descend && childKind == kElementNode) {
            // position_ is already past the child, so the walk later resumes at its next sibling.
            if (saved_.PushBack(Level{container_, position_}) < 0) {
                core::ReportError(core::kStorageAllocationError, document_->Status());
                break;
            }
            container_ = child;
            position_ = 0;
        }
        if (kind == kAnyNode || childKind == kind) return current_ = child;
    }
    current_ = container_ = kNoNode;
    return kNoNode;
}

}  // namespace markup
