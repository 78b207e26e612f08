#pragma once
// The anchors of the flattened text stream, kept compact: a book may hold
// hundreds of thousands of them in a few files. Each file String is kept
// once for all the anchors that name it, the fragments' UTF-16 units one
// after another in one store, and an anchor is five words.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Storage.h"
#include "core/String.h"

namespace bookdb {

// One anchor: its position in the text stream, its file (AnchorList::File)
// and its fragment's units in the list's store.
struct AnchorRecord {
    uint32_t position = 0;
    uint32_t file = 0;
    uint32_t fragmentOffset = 0;  // UTF-16 bytes
    uint32_t fragmentLength = 0;
    uint8_t inMainText = 1;  // else the position still lies in the secondary stream
    uint8_t referenced = 0;  // a link was bound to it

    uint32_t TextPosition() const { return position; }
};

// The bytes of what a String's later use may read: its whole text, range,
// cursor, kind, code page, wipe flag, source-name slot (unless left out)
// and last error. Equal keys make Strings that behave alike.
void StringStateKey(const core::String& text, std::string& key, bool withSourceName = true);

class AnchorList {
public:
    // Appends an anchor of `file` (kept as it is) and `fragment` (kept as
    // UTF-16); false when it cannot be kept.
    bool Add(const core::String& file, const core::String& fragment, uint32_t position, bool inMainText);
    uint32_t Size() const { return records_.Size(); }
    AnchorRecord* Get(uint32_t i) { return records_.Get(i); }
    const AnchorRecord* Get(uint32_t i) const { return records_.Get(i); }

    const core::String& File(const AnchorRecord& anchor) const { return files_[anchor.file]; }
    uint32_t FileCount() const { return uint32_t(files_.size()); }
    // Converts every file to UTF-16 (once: anchors are compared as such).
    void FilesToUtf16();
    const core::String& File(uint32_t index) const { return files_[index]; }
    std::string_view FragmentBytes(const AnchorRecord& anchor) const {
        return std::string_view(fragments_).substr(anchor.fragmentOffset, anchor.fragmentLength);
    }
    // The fragment as a UTF-16 String.
    core::String Fragment(const AnchorRecord& anchor) const;
    void Clear();

private:
    // The file of that key (StringStateKey), registered when new.
    uint32_t FileOf(const core::String& file, const std::string& key);

    core::Storage<AnchorRecord> records_{10};
    std::vector<core::String> files_;
    // The files by a hash of their keys (HashSlots.h), without a copy of
    // each key, for the files whose kept copy has the key they were given
    // under (their whole text selected, no cursor: every file of a build);
    // the others by their whole keys in otherFileIds_.
    std::vector<uint64_t> fileSlots_;
    std::unordered_map<std::string, uint32_t> otherFileIds_;
    std::string lastFileKey_;  // the key of files_[lastFile_]: anchors come a file at a time
    uint32_t lastFile_ = UINT32_MAX;
    std::string fragments_;
};

}  // namespace bookdb
