/*
 * Keeps one tree per stretch of the book's text while content is converted, then turns the trees
 * into the section tables. OpenSection and CloseSection append to `parts`, and AddFrameSection
 * changes the tree of the newest part. The three share `sectionTree`, the node that takes the next
 * frame, and `sectionCount`, the place in it that frames go before or after. Both describe the
 * newest part, so they are set again whenever a part is appended. FillSectionTables consumes the
 * parts and text documents, so it has to come after the last section change.
 */
#include "convert/SectionBookkeeping.h"

#include "bookdb/BookWriter.h"
#include "bookdb/SectionTableWriter.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"

namespace convert {

namespace {

// Display codes 0 and 1 put the frame before the text, the others after it.
bool IsLeadingFrame(int32_t display) { return display == 0 || display == 1; }

bookdb::SectionNode MakeContainer(int32_t direction) {
    bookdb::SectionNode container;
    container.kind = kSectionContainerKind;
    container.open = direction;
    container.flags = kSectionContainerFlags;
    return container;
}

bookdb::SectionNode MakeFrameNode(const SlaveFrameRecord& frame, int32_t textDocumentIndex) {
    bookdb::SectionNode node;
    node.kind = frame.display;
    node.value = uint32_t(frame.breadth);
    node.section = textDocumentIndex;
    node.name = frame.name;
    node.flags = uint16_t(PackFrameWord(frame) & ~0x41u);  // bits 0 and 6 belong to the section writer
    return node;
}

// Goes depth first and stops at the first hit, reading through const nodes so that no shared
// subtree is copied.
bool HasUnnamedLeaf(const bookdb::SectionNode& node) {
    if (!node.HasChildren()) return node.section < 0;
    for (uint32_t i = 0; i < node.ChildCount(); ++i)
        if (HasUnnamedLeaf(*node.Child(i))) return true;
    return false;
}

// Leaves that name no text document stand for the part's own text, which
// lies in the main text (section 0). Snapshots share their trees: only the
// way down to such a leaf is made the snapshot's own.
void NameMainText(bookdb::SectionNode& node) {
    if (!node.HasChildren()) {
        if (node.section < 0) node.section = 0;
        return;
    }
    // The const view selects the lookup that copies nothing; only the call on `node` below makes a
    // child the snapshot's own.
    const bookdb::SectionNode& shared = node;
    for (uint32_t i = 0; i < shared.ChildCount(); ++i)
        if (HasUnnamedLeaf(*shared.Child(i))) {
            if (bookdb::SectionNode* own = node.Child(i)) NameMainText(*own);
        }
}

}  // namespace

void ResetPartTree(bookdb::SectionNode& tree) {
    // Every part starts from one tree, whose copies share its child list
    // until a part changes its own: a book of many documents keeps a
    // record per part, not a tree.
    static const bookdb::SectionNode fresh = [] {
        bookdb::SectionNode top;
        top.kind = kSectionContainerKind;
        // The leaf has the container's kind but no children, and the lack of children is what the
        // tree walks here go by to tell it from a container.
        bookdb::SectionNode content;
        content.kind = kSectionContainerKind;
        content.section = 0;
        top.InsertChild(content, -1);
        return top;
    }();
    tree = fresh;
}

bookdb::SectionNode* ReestablishCurrentNode(bookdb::SectionNode& copy, int32_t savedWord) {
    bookdb::SectionNode* node = &copy;
    while (node->kind != savedWord) {
        // Looked up without copying anything; only the way down is made
        // the copy's own.
        const bookdb::SectionNode& view = *node;
        // The child count stands for "none found" and also ends the loop at the first child that
        // has children.
        uint32_t next = view.ChildCount();
        for (uint32_t i = 0; i < view.ChildCount() && next == view.ChildCount(); ++i)
            if (view.Child(i)->HasChildren()) next = i;
        if (next == view.ChildCount()) return nullptr;
        node = node->Child(next);
        if (!node) return nullptr;  // out of memory
    }
    return node;
}

// Only direct children get the mark; attributes are passed over, and an invalid handle changes
// nothing.
void MarkChildrenSkipped(uint32_t element, BookDocument& document) {
    if (!document.IsValidHandle(element)) return;
    const markup::XmlNode& node = document.NodeAt(element);
    for (uint32_t i = 0; i < node.children.Count(); ++i) {
        markup::XmlNode& child = document.NodeAt(node.children.Get(i));
        if (child.kind != markup::kAttributeNode) child.outputMark = markup::kWriteNothing;
    }
}

void BookBuilder::OpenSection(uint32_t position, bool crossable, bool additive) {
    const int32_t current = int32_t(parts.Size()) - 1;
    // A snapshot that begins where the section does holds no text.
    if (current >= 0 && parts.Get(uint32_t(current))->start == position) {
        // With both marks cleared, FillSectionTables can drop this snapshot: its range is empty,
        // which IsOnlyEndTags accepts. Two sections opened at 500 leave the first with the range
        // 500 to 500.
        parts.Get(uint32_t(current))->frame = 0;
        parts.Get(uint32_t(current))->linkTarget = 0;
    }
    OpenSectionRecord* saved = openSections.AppendSlot();
    if (!saved) return;  // out of memory: the section is not recorded at all
    // The kind and count are saved, not the pointer, because the section's end continues in a copy
    // of the tree, where the node has to be found again.
    saved->snapshot = current;
    saved->hasCurrentNode = sectionTree ? 1 : 0;
    saved->currentWord = sectionTree ? sectionTree->kind : 0;
    saved->currentValue = sectionCount;

    PartRecord* part = parts.AppendSlot();
    if (!part) {
        openSections.SetSize(openSections.Size() - 1);
        return;
    }
    part->linkTarget = 1;
    if (additive && current >= 0) {
        const PartRecord& from = *parts.Get(uint32_t(current));
        part->tree = from.tree;
        part->frame = from.frame;
        sectionTree = sectionTree ? ReestablishCurrentNode(part->tree, saved->currentWord) : nullptr;
        sectionCount = sectionTree ? saved->currentValue : 0;
    } else {
        ResetPartTree(part->tree);
        part->frame = 0;
        // With no current node, the next AddFrameSection builds a new root and sets both values
        // itself.
        sectionTree = nullptr;
        sectionCount = additive ? 0 : -1;
    }
    // A copied tree brings its flag word along; clearing it keeps an enclosing section's "not
    // crossable" bit from passing to this one.
    part->tree.flags = 0;
    part->start = position;
    if (!crossable) {
        AddBreakPosition(position, 1);
        part->tree.flags |= kSectionNotCrossable;
    }
}

void BookBuilder::CloseSection(uint32_t position) {
    if (openSections.Size() == 0) return;
    // The newest part carries the closing section's flag even after nested sections, since each
    // close copies the outer tree with its flags. If an uncrossable section opens at 100 and a
    // crossable one spans 200 to 300, the part at 300 has the bit again and closing at 400 adds a
    // break at 399. The test for 0 prevents an unsigned wrap.
    if (parts.Size() > 0 && (parts.Back()->tree.flags & kSectionNotCrossable) && position > 0)
        AddBreakPosition(position - 1, 0);
    const OpenSectionRecord saved = *openSections.Back();
    openSections.SetSize(openSections.Size() - 1);
    PartRecord* part = parts.AppendSlot();
    if (!part) return;
    part->start = position;
    part->linkTarget = 0;
    // The bound excludes the part just appended; -1 means that no part existed when the section
    // was opened.
    if (saved.snapshot >= 0 && uint32_t(saved.snapshot) < parts.Size() - 1) {
        const PartRecord& from = *parts.Get(uint32_t(saved.snapshot));
        part->tree = from.tree;  // its flag word too
        part->frame = from.frame;
    } else {
        ResetPartTree(part->tree);
        part->frame = 0;
    }
    sectionTree = saved.hasCurrentNode ? ReestablishCurrentNode(part->tree, saved.currentWord) : nullptr;
    sectionCount = sectionTree ? saved.currentValue : 0;
}

// Ends even when memory runs out, because CloseSection removes its record before it appends a
// part.
void BookBuilder::CloseOpenSections(uint32_t position) {
    while (openSections.Size() > 0) CloseSection(position);
}

bool IsOnlyEndTags(uint32_t length, const char* bytes) {
    uint32_t i = 0;
    while (i < length) {
        if (bytes[i] == ' ') {
            ++i;
            continue;
        }
        if (bytes[i] != '<' || i + 1 >= length || bytes[i + 1] != '/') return false;
        // The first ">" ends the tag. In "</p> </b>" the index goes from 0 to 4, past the blank to
        // 5, then to 9, the length, so the result is true.
        uint32_t end = i + 2;
        while (end < length && bytes[end] != '>') ++end;
        if (end == length) return false;
        i = end + 1;
    }
    return true;
}

uint32_t PackFrameWord(const SlaveFrameRecord& frame) {
    return uint32_t(frame.deviceProfile) | (frame.autoBreadth ? 0x8u : 0u) | (frame.scrolling ? 0x100u : 0u) |
           (frame.userSelection ? 0x200u : 0u);
}

// Bit 3 is tested in the packed word, so a device profile that has this bit set counts too.
bool FrameSetsSectionFlag(const SlaveFrameRecord& frame) {
    return frame.scrolling != 0 || (PackFrameWord(frame) & 0x8u) != 0;
}

bool BookBuilder::AddFrameSection(int32_t textDocumentIndex, SlaveFrameRecord& frame) {
    if (FrameSetsSectionFlag(frame)) sectionFlag = 1;
    // Codes 0 and 3 stack, the others go side by side. Together with `leading`, code 2 gives a
    // frame beside the text and after it, code 3 one below it.
    const int32_t direction = frame.display != 0 && frame.display != 3 ? 1 : 0;
    const bool leading = IsLeadingFrame(frame.display);
    const bookdb::SectionNode frameNode = MakeFrameNode(frame, textDocumentIndex);

    if (sectionTree) {
        // A leading frame takes the text's index and pushes it up by one, hence the increment
        // below; a trailing frame goes right behind it.
        const int32_t at = sectionCount < 0 ? 0 : sectionCount + (leading ? 0 : 1);
        if (direction == sectionTree->open) {
            if (!sectionTree->InsertChild(frameNode, at)) return false;
            if (leading) ++sectionCount;
            return true;
        }
        // A frame of the other direction cannot join this node, so it gets a nested container,
        // which becomes the current node for later frames.
        bookdb::SectionNode container = MakeContainer(direction);
        if (!container.InsertChild(frameNode, -1) || !sectionTree->InsertChild(container, at)) return false;
        // `at` can lie past the end: after a leading frame opened a nested container, the count is
        // 1 with one child, so a trailing container aims at 2 but ends up at index 1.
        const uint32_t placed = uint32_t(at) < sectionTree->ChildCount() ? uint32_t(at) : sectionTree->ChildCount() - 1;
        sectionTree = sectionTree->Child(placed);
        sectionCount = leading ? 1 : 0;
        return sectionTree != nullptr;
    }

    // The first frame of a part: the part's tree becomes a container of the
    // frame and of the part's own text, in the order of the frame's place.
    if (parts.Size() == 0) return true;
    PartRecord& part = *parts.Back();
    bookdb::SectionNode root = MakeContainer(direction);
    root.value = part.start;
    bookdb::SectionNode content;
    content.kind = kSectionContainerKind;
    content.section = 0;
    const bool inserted = leading ? root.InsertChild(frameNode, -1) && root.InsertChild(content, -1)
                                  : root.InsertChild(content, -1) && root.InsertChild(frameNode, -1);
    if (!inserted) return false;
    // The tree is new, the section it belongs to is not: whether it may be
    // crossed stays.
    root.flags = uint16_t(root.flags | (part.tree.flags & kSectionNotCrossable));
    root.MoveTo(part.tree);
    // Keeps FillSectionTables from dropping this part, even when its text is only end tags.
    part.frame = 1;
    sectionTree = &part.tree;
    // The index of the content leaf in the new root: 1 behind a leading frame, else 0.
    sectionCount = leading ? 1 : 0;
    return true;
}

void BookBuilder::FillSectionTables(bookdb::SectionTableWriter& writer, const char* text, uint32_t textSize) {
    if (parts.Size() == 0) return;
    const TextDocument& main = textDocuments.Get(0);
    const uint32_t mainLength = main.end;
    writer.SetSection(0, 0, mainLength);
    for (uint32_t i = 1; i < textDocuments.Count(); ++i) {
        const TextDocument& document = textDocuments.Get(i);
        // The other documents' offsets count from the end of the main text: with a main end of
        // 1000, a document from 0 to 200 becomes 1000 to 1200.
        writer.SetSection(i, mainLength + document.start, mainLength + document.end);
    }
    // The first part always gets a snapshot, even if it shows nothing.
    parts.Get(0)->linkTarget = 1;
    for (uint32_t p = 0; p < parts.Size(); ++p) {
        PartRecord& part = *parts.Get(p);
        const uint32_t end = p + 1 < parts.Size() ? parts.Get(p + 1)->start : mainLength;
        // A part whose text only closes what came before holds nothing to
        // show: it needs no snapshot unless a link or a frame points at it.
        const bool empty = text && part.start <= end && end <= textSize &&
                           IsOnlyEndTags(end - part.start, text + part.start);
        if (!part.frame && !part.linkTarget && empty) {
            part.tree.ClearChildren();
            continue;
        }
        NameMainText(part.tree);
        writer.AddSnapshot(part.tree, part.start);
    }
    writer.SetFirstPartLength(mainLength - main.start);
    writer.SetTextLength(textSize);
    parts.Clear();
    textDocuments.Reset();
    // The pointer led into a tree of the parts just cleared.
    sectionTree = nullptr;
    sectionCount = -1;
}

bool BookBuilder::WriteSectionTables(bookdb::BookWriter& bookWriter, const char* text, uint32_t textSize) {
    bookdb::SectionTableWriter writer;
    if (bookWriter.CodePage() > 0) writer.SetCodePage(bookWriter.CodePage());
    // Empties the builder's parts before the store is known to exist, so a failed call cannot be
    // repeated with the same data.
    FillSectionTables(writer, text, textSize);
    bookdb::RecordStore* store = bookWriter.Store(bookdb::kSectionStore);
    if (!store) return false;
    bookdb::SectionRecordRefs refs;
    if (!writer.WriteAll(refs, *store)) {
        bookWriter.DiscardStore(bookdb::kSectionStore);
        return false;
    }
    // The record numbers are handed over only once all records are written; after a failure the
    // store is discarded and none are set.
    bookWriter.SetSectionRecords(refs);
    return bookWriter.CloseStore(bookdb::kSectionStore);
}

}  // namespace convert
