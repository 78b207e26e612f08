#include "convert/SectionBookkeeping.h"

#include "bookdb/BookWriter.h"
#include "bookdb/SectionTableWriter.h"
#include "convert/BookBuilder.h"

namespace convert {

namespace {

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

// Leaves that name no text document stand for the part's own text, which
// lies in the main text (section 0).
void NameMainText(bookdb::SectionNode& node) {
    if (!node.HasChildren()) {
        if (node.section < 0) node.section = 0;
        return;
    }
    for (uint32_t i = 0; i < node.ChildCount(); ++i) NameMainText(*node.Child(i));
}

}  // namespace

bool IsOnlyEndTags(uint32_t length, const char* bytes) {
    uint32_t i = 0;
    while (i < length) {
        if (bytes[i] == ' ') {
            ++i;
            continue;
        }
        if (bytes[i] != '<' || i + 1 >= length || bytes[i + 1] != '/') return false;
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

bool FrameSetsSectionFlag(const SlaveFrameRecord& frame) {
    return frame.scrolling != 0 || (PackFrameWord(frame) & 0x8u) != 0;
}

bool BookBuilder::AddFrameSection(int32_t textDocumentIndex, SlaveFrameRecord& frame) {
    if (FrameSetsSectionFlag(frame)) sectionFlag = 1;
    const int32_t direction = frame.display != 0 && frame.display != 3 ? 1 : 0;
    const bool leading = IsLeadingFrame(frame.display);
    const bookdb::SectionNode frameNode = MakeFrameNode(frame, textDocumentIndex);

    if (sectionTree) {
        const int32_t at = sectionCount < 0 ? 0 : sectionCount + (leading ? 0 : 1);
        if (direction == sectionTree->open) {
            if (!sectionTree->InsertChild(frameNode, at)) return false;
            if (leading) ++sectionCount;
            return true;
        }
        bookdb::SectionNode container = MakeContainer(direction);
        if (!container.InsertChild(frameNode, -1) || !sectionTree->InsertChild(container, at)) return false;
        const uint32_t placed = uint32_t(at) < sectionTree->ChildCount() ? uint32_t(at) : sectionTree->ChildCount() - 1;
        sectionTree = sectionTree->Child(placed);
        sectionCount = leading ? 1 : 0;
        return true;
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
    root.MoveTo(part.tree);
    part.frame = 1;
    sectionTree = &part.tree;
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
        writer.SetSection(i, mainLength + document.start, mainLength + document.end);
    }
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
    sectionTree = nullptr;
    sectionCount = -1;
}

bool BookBuilder::WriteSectionTables(bookdb::BookWriter& bookWriter, const char* text, uint32_t textSize) {
    bookdb::SectionTableWriter writer;
    if (bookWriter.CodePage() > 0) writer.SetCodePage(bookWriter.CodePage());
    FillSectionTables(writer, text, textSize);
    bookdb::RecordStore* store = bookWriter.Store(bookdb::kSectionStore);
    if (!store) return false;
    bookdb::SectionRecordRefs refs;
    if (!writer.WriteAll(refs, *store)) {
        bookWriter.DiscardStore(bookdb::kSectionStore);
        return false;
    }
    bookWriter.SetSectionRecords(refs);
    return bookWriter.CloseStore(bookdb::kSectionStore);
}

}  // namespace convert
