#pragma once
// StreamedDocument: a document read in one pass whose reader takes each
// part of the tree as soon as it is finished, after which the part is
// dropped from the arena. A file of a hundred thousand entries, listed flat
// or nested as deep, then costs the records of its open elements and of the
// few subtrees the reader keeps whole, not those of the whole tree.
//
// The parse is the full parse of the one parse loop (same tree, same
// messages); the reader sees the tree as it stands once the text has been
// read, in document order, except that a node handed over while open and
// then moved by the recovery of an unbalanced end tag was seen under its
// first parent.

#include <cstdint>
#include <vector>

#include "markup/XmlParser.h"

namespace core {
class TextScanner;
}

namespace markup {

class StreamedDocument : public XmlParser {
public:
    // Parses the text from its cursor (full mode), handing every node over
    // and ending every element, those left open included.
    void ParseStreamed(core::TextScanner& text);

protected:
    // A node in document order: an element once its start tag (attributes
    // included) is complete, then its attributes, texts, directives and
    // child elements.
    virtual void NodeStarted(uint32_t node) = 0;
    // An element whose subtree is complete: closed, or ended by an outer
    // end tag or the end of the text.
    virtual void ElementEnded(uint32_t element) = 0;
    // Whether the element's subtree stays in the arena until it has ended
    // (asked when it starts); the others may be dropped piecemeal, and
    // only the element's own record is still there when it ends.
    virtual bool KeepsSubtree(uint32_t element) = 0;

private:
    // Before each element: takes and drops what the new one shows finished.
    void NodeAdding(uint32_t parent, int32_t kind) override;
    // Hands over the nodes made since the last call, ending the elements
    // that they show finished.
    void HandOver();
    // Ends the started elements above the depth.
    void EndAbove(size_t depth);

    struct Started {
        uint32_t element;
        bool keeps;
    };
    std::vector<Started> started_;  // started, not ended; outermost first
    uint32_t keeping_ = 0;          // elements among them that keep their subtree
    uint32_t next_ = 1;             // the first handle not handed over
};

}  // namespace markup
