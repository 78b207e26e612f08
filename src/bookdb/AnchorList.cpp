/*
 * Keeps anchors as small records that point into two shared stores, one of files and one of
 * fragment bytes. Add finds the file by a key made of the String's whole state, trying the
 * previous call's file before FileOf searches the rest. FilesToUtf16 changes the kept Strings in
 * place and so drops the lookup data, while the file indexes held by records stay valid.
 */
#include "bookdb/AnchorList.h"

#include <functional>
#include <utility>

#include "bookdb/HashSlots.h"

namespace bookdb {

// Nine 32-bit fields come first, so the text starts at byte 36 and cannot be confused with them.
// Without the source name its field is -1, and Strings that differ only there get equal keys.
void StringStateKey(const core::String& text, std::string& key, bool withSourceName) {
    const int32_t fields[] = {text.Kind(),         text.CodePage(),       text.WipeOnFree() ? 1 : 0,
                              withSourceName ? text.SourceNameSlot() : -1, text.LastError(), text.RangeStart(),
                              text.RangeEnd(),       text.Cursor(),       text.Step()};
    key.assign(reinterpret_cast<const char*>(fields), sizeof fields);
    if (text.Buffer() && text.Length() > 0) key.append(text.Buffer(), size_t(text.Length()));
}

bool AnchorList::Add(const core::String& file, const core::String& fragment, uint32_t position, bool inMainText) {
    AnchorRecord record;
    record.position = position;
    record.inMainText = inMainText ? 1 : 0;
    std::string key;
    StringStateKey(file, key);
    if (lastFile_ != UINT32_MAX && key == lastFileKey_) {
        record.file = lastFile_;
    } else {
        record.file = FileOf(file, key);
        lastFile_ = record.file;
        lastFileKey_ = std::move(key);
    }
    core::String units(fragment);
    if (!units.IsEmpty() && !units.ToUtf16()) return false;
    const std::string_view bytes =
        units.Buffer() ? std::string_view(units.Buffer(), size_t(units.Length())) : std::string_view();
    // Offsets and lengths are 32-bit, so the store must stay below UINT32_MAX before the casts
    // below.
    if (fragments_.size() + bytes.size() >= UINT32_MAX) return false;
    record.fragmentOffset = uint32_t(fragments_.size());
    record.fragmentLength = uint32_t(bytes.size());
    fragments_.append(bytes);
    AnchorRecord* slot = records_.AppendSlot();
    if (!slot) return false;
    *slot = record;
    return true;
}

uint32_t AnchorList::FileOf(const core::String& file, const std::string& key) {
    const uint32_t hash = uint32_t(std::hash<std::string>()(key) >> 16);
    std::string kept;
    uint32_t found = UINT32_MAX;
    // The hash only picks candidates; comparing the rebuilt key keeps two files with equal hashes
    // apart.
    hashslots::Visit(fileSlots_, hash, [&](uint32_t index) {
        StringStateKey(files_[index], kept);
        if (kept == key) found = index;
        return found != UINT32_MAX;
    });
    if (found != UINT32_MAX) return found;
    const auto other = otherFileIds_.find(key);
    if (other != otherFileIds_.end()) return other->second;

    const uint32_t index = uint32_t(files_.size());
    files_.push_back(file);
    StringStateKey(files_.back(), kept);
    // A copy may differ in state from its source. Its rebuilt key would then never match, so such
    // a file is found by the key it was given under.
    if (kept != key) {
        otherFileIds_.emplace(key, index);
    } else {
        hashslots::Reserve(fileSlots_, size_t(index) + 1);
        hashslots::Place(fileSlots_, hash, index);
    }
    return index;
}

void AnchorList::FilesToUtf16() {
    for (core::String& file : files_) file.ToUtf16();
    // Converted files no longer carry the keys they were found under.
    lastFile_ = UINT32_MAX;
    fileSlots_.clear();
    otherFileIds_.clear();
    lastFileKey_.clear();
}

core::String AnchorList::Fragment(const AnchorRecord& anchor) const {
    const std::string_view bytes = FragmentBytes(anchor);
    core::String fragment;
    if (bytes.empty()) {
        fragment = core::String(u"");
    } else {
        fragment.SetBytesInCodePage(core::kCodePageUtf16, int32_t(bytes.size()), bytes.data());
    }
    fragment.SetUtf16Marker();
    return fragment;
}

// Fresh containers give the memory back, which clear() would not.
void AnchorList::Clear() {
    records_.Clear();
    files_ = std::vector<core::String>();
    fileSlots_ = std::vector<uint64_t>();
    otherFileIds_ = std::unordered_map<std::string, uint32_t>();
    lastFileKey_ = std::string();
    lastFile_ = UINT32_MAX;
    fragments_ = std::string();
}

}  // namespace bookdb
