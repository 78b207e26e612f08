// The document's side of the optional HTML DTD: element nodes the DTD
// pushes, and the content relation of a child at a level of the
// open-element stack.

#include "core/ReportStatus.h"
#include "markup/HtmlDtd.h"
#include "markup/XmlParser.h"

namespace markup {

// The parent is the top of the open stack, or handle 0 when nothing is open. The new node then
// becomes the top itself. If the final push fails, the node is already in the tree but not open,
// and the caller sees only kNoNode.
uint32_t XmlParser::PushElementNode(const core::String& name, const DtdElement* element, int32_t start,
                                    int32_t end) {
    const uint32_t parent = openElements_.Size() > 0 ? *openElements_.Get(openElements_.Size() - 1) : 0;
    core::String prefix;
    const uint32_t handle = AddElement(parent, name, prefix, start);
    if (handle == kNoNode) return kNoNode;
    XmlNode& node = NodeAt(handle);
    node.sourceEnd = uint32_t(end);
    node.line = lineCounter_;
    // An element the DTD does not know is stored as -1, which ContentRelation later reads as a
    // container that takes any number of any child.
    node.dtdElement = element ? element->id : -1;
    node.emptyElement = element ? element->empty : 0;
    node.dtdWord = 0;
    if (openElements_.PushBack(handle) < 0) {
        core::ReportError(core::kStorageAllocationError, status_);
        return kNoNode;
    }
    return handle;
}

const uint64_t* XmlParser::DtdExclusionsAt(const HtmlDtd& dtd, int32_t level) {
    const size_t words = size_t(dtd.ExclusionWordCount());
    // The rows belong to one DTD, whose word count sets their width. Emptying the owners makes the
    // resize below refill them with kNoNode, so the rows are rebuilt before use.
    if (dtdExclusionsOf_ != &dtd) {
        dtdExclusionOwners_.clear();
        dtdExclusionsOf_ = &dtd;
    }
    if (words == 0 || level < 0 || uint32_t(level) >= openElements_.Size()) return nullptr;
    if (dtdExclusionOwners_.size() < size_t(level) + 1) {
        dtdExclusionOwners_.resize(size_t(level) + 1, kNoNode);
        dtdExclusions_.resize((size_t(level) + 1) * words, 0);
    }
    // The lowest level at or below `level` whose entry is stale; everything
    // below it is still right.
    int32_t first = level;
    while (first >= 0 && dtdExclusionOwners_[size_t(first)] != *openElements_.Get(uint32_t(first))) --first;
    // Rows are rebuilt upwards because each starts as a copy of the one beneath it and then adds
    // its own element's bits. If level 0 is still right and level 2 is asked for, rows 1 and 2 are
    // rebuilt in that order.
    for (int32_t at = first + 1; at <= level; ++at) {
        uint64_t* row = &dtdExclusions_[size_t(at) * words];
        if (at == 0) {
            std::fill(row, row + words, 0);
        } else {
            const uint64_t* below = &dtdExclusions_[size_t(at - 1) * words];
            std::copy(below, below + words, row);
        }
        const uint32_t handle = *openElements_.Get(uint32_t(at));
        if (const uint64_t* own = IsValidHandle(handle) ? dtd.ExclusionWords(NodeAt(handle).dtdElement) : nullptr) {
            for (size_t w = 0; w < words; ++w) row[w] |= own[w];
        }
        dtdExclusionOwners_[size_t(at)] = handle;
    }
    return &dtdExclusions_[size_t(level) * words];
}

int32_t XmlParser::ContentRelation(const HtmlDtd& dtd, int32_t level, int32_t childId) {
    if (level < 0 || uint32_t(level) >= openElements_.Size()) return kDtdNotMentioned;
    const uint64_t* excluded = DtdExclusionsAt(dtd, level);
    // An exclusion set by any open element up to this level outranks what the container itself
    // says about the child. Child 70 is tested in word 1, bit 6.
    if (excluded && childId >= 0 && childId < dtd.ElementCount() &&
        ((excluded[size_t(childId) / 64] >> (childId % 64)) & 1) != 0) {
        return kDtdExcluded;
    }
    const uint32_t handle = *openElements_.Get(uint32_t(level));
    const int32_t element = IsValidHandle(handle) ? NodeAt(handle).dtdElement : -1;
    if (element < 0 || element >= dtd.ElementCount()) return kDtdAnyNumber;
    return dtd.Relation(element, childId);
}

}  // namespace markup
