#pragma once
// Section bookkeeping: the book's text is the main text followed by the
// texts of sub-frames and ASP pages (BookBuilder.h). Each part of the text
// (a content file) carries a frames and sections tree; a sub-frame adds a
// node for itself to the tree of the part it was declared in
// (BookBuilder::AddFrameSection). At the end of the build the text
// documents become the sections of the FDST table and the parts' trees the
// snapshots of FLIS and FCIS (BookBuilder::FillSectionTables and
// BookBuilder::WriteSectionTables, declared in BookBuilder.h).
//
// The build-book step calls BookBuilder::WriteSectionTables once, after the
// text records; it runs the section writer (SectionTableWriter::WriteAll)
// on the book writer's section store and hands the record numbers to the
// book writer. A failure is not reported: the store is discarded and the
// book has no section records.
//
// Tree words used here (bookdb::SectionNode): `kind` 3 for a container, a
// frame's display code for a frame; `open` the container's direction (0
// stacked top to bottom, 1 side by side); `flags` 6 on containers, the
// frame's packed word (PackFrameWord) on frames; `value` a frame's breadth
// or a new part tree's start position; `section` the text document of a
// frame, 0 (the main text) for the content leaf. Bit 0 of a snapshot
// root's `flags` marks a section that must not be crossed (the section
// writer writes a top node's flags as 0 whatever they hold).
//
// Sections: every opening and closing of a section appends a snapshot (a
// PartRecord: `frame` says it inherited frames, `linkTarget` that it is
// marked as a target) whose tree is a copy of another snapshot's; copies
// share their unchanged subtrees (bookdb::SectionNode), so deep nesting
// costs a record per snapshot, not a tree.

#include <cstdint>

namespace bookdb {
class SectionNode;
}

namespace convert {

class BookDocument;
struct SlaveFrameRecord;

constexpr int32_t kSectionContainerKind = 3;
constexpr uint16_t kSectionContainerFlags = 6;
constexpr uint16_t kSectionNotCrossable = 1;

// Finds again, in a copy of a tree, the current node that was saved with
// its first word (its kind): the root when the root has that word;
// otherwise the descent goes, at each level, into the first child that
// itself has children, until a node has the word. Null when the descent
// reaches a node without such a child: it always ends inside the tree.
bookdb::SectionNode* ReestablishCurrentNode(bookdb::SectionNode& copy, int32_t savedWord);

// A part's tree as it starts: a container (kind 3) holding one leaf of
// kind 3 that stands for the part's own text (section 0).
void ResetPartTree(bookdb::SectionNode& tree);

// Gives every non-attribute child of the element the skip mark, so that the
// writer leaves them out (an inline frame's content, written elsewhere).
void MarkChildrenSkipped(uint32_t element, BookDocument& document);

// True when the bytes hold only blanks (0x20) and end tags: every "<" is
// followed by "/" and everything up to the next ">" belongs to the tag. An
// empty text is true; a tab, a line break or an unterminated tag is false.
bool IsOnlyEndTags(uint32_t length, const char* bytes);

// The frame's device profile, automatic breadth (bit 3), scrolling (bit 8)
// and user selection (bit 9) in one word.
uint32_t PackFrameWord(const SlaveFrameRecord& frame);

// Whether the frame makes the book's section flag: it scrolls or its
// breadth is automatic (bit 3 of the packed word).
bool FrameSetsSectionFlag(const SlaveFrameRecord& frame);

}  // namespace convert
