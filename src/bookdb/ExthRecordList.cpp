/*
 * Keeps typed metadata records in a vector and writes them out as one big-endian EXTH block; a
 * separate function derives the fixed 32-byte database name. The setters funnel into one routine
 * that either replaces by type or appends, so the list order they leave is the order on disk.
 * Serializing sizes the whole block first, then fills it in a second pass over the same records.
 */
#include "bookdb/ExthRecordList.h"

#include <cstring>
#include <string>

#include "bookdb/BigEndian.h"
#include "core/CharTables.h"
#include "core/Cp1252Tables.h"

namespace bookdb {

// The returned reference points into the vector, so a later call that adds or removes records can
// invalidate it.
const ExthRecordList::Record& ExthRecordList::Set(uint32_t type, const core::String& data, bool several) {
    core::String raw;
    raw.SetBytesInCodePage(core::kCodePageRaw, data.Length(), data.Buffer());
    if (!several) {
        // The list size stands for "none found yet". Nothing is removed before a match is found,
        // and later removals happen only behind it, so the test stays valid as the list shrinks.
        // Setting type 5 in 5, 7, 5, 9 leaves 5, 7, 9.
        size_t first = records_.size();
        for (size_t i = 0; i < records_.size();) {
            if (records_[i].type != type) {
                ++i;
            } else if (first == records_.size()) {
                first = i++;
            } else {
                // Moving the last record into the gap keeps this loop from
                // shifting the whole list; the moved record is looked at next.
                if (i + 1 != records_.size()) records_[i] = std::move(records_.back());
                records_.pop_back();
            }
        }
        if (first != records_.size()) {
            records_[first].data = std::move(raw);
            return records_[first];
        }
    }
    records_.push_back(Record{type, std::move(raw)});
    return records_.back();
}

const ExthRecordList::Record& ExthRecordList::SetBytes(uint32_t type, const void* bytes, uint32_t n,
                                                       bool several) {
    core::String data;
    data.SetBytesInCodePage(core::kCodePageRaw, int32_t(n), bytes);
    return Set(type, data, several);
}

const ExthRecordList::Record& ExthRecordList::SetUint32(uint32_t type, uint32_t value) {
    uint8_t bytes[4];
    PutBig32(bytes, value);
    return SetBytes(type, bytes, 4, false);
}

std::vector<uint8_t> ExthRecordList::Serialize() const {
    if (records_.empty()) return {};
    size_t length = 12;
    for (const Record& r : records_) length += size_t(r.data.Length()) + 8;
    // Only the block is padded, not each record: one record of 5 bytes gives 12 + 13 = 25, rounded
    // up to 28, while its own length field stays 13.
    length = (length + 3) & ~size_t(3);
    std::vector<uint8_t> block(length, 0);
    std::memcpy(block.data(), "EXTH", 4);
    PutBig32(block.data() + 4, uint32_t(length));
    PutBig32(block.data() + 8, uint32_t(records_.size()));
    uint8_t* p = block.data() + 12;
    for (const Record& r : records_) {
        PutBig32(p, r.type);
        PutBig32(p + 4, uint32_t(r.data.Length()) + 8);
        if (r.data.Length()) std::memcpy(p + 8, r.data.Buffer(), size_t(r.data.Length()));
        p += 8 + r.data.Length();
    }
    return block;
}

bool MakeDatabaseName(char (&destination)[32], const core::String& source, uint32_t formatVersion) {
    // Clearing all 32 bytes supplies the terminator, since at most 31 are written below.
    std::memset(destination, 0, sizeof destination);
    if (formatVersion <= 2) {
        const char* bytes = source.Buffer();
        int32_t n = 0;
        while (n < source.Length() && n < 31 && bytes[n] != 0) ++n;
        if (n) std::memcpy(destination, bytes, size_t(n));
        // True when the copy stopped early, at 31 bytes or at a zero byte.
        return n != source.Length();
    }
    core::String wide(source);
    wide.SelectAll();
    if (wide.Kind() != core::kKindUtf16) wide.ToUtf16();
    const int32_t units = wide.Kind() == core::kKindUtf16 ? wide.Length() / 2 : 0;
    std::u16string original(wide.Units() ? wide.Units() : u"", size_t(units));
    std::string name;
    for (char16_t c : original) {
        if (c == u' ') c = u'_';
        if (c > 0x100) c = char16_t(u'A' + c % 26);
        if (c == 0x100) c = core::UnicodeToCp1252Nearest(c);
        const int category = core::CharCategory(c);
        if (category == core::kCategoryUpperCase || category == core::kCategoryLowerCase ||
            category == core::kCategoryDecimalDigit || c == u'_' || c == u'.' || c == u'-') {
            name.push_back(char(core::StripAccent(c)));
        }
    }
    // A 30-character name loses its 13th to 16th characters to the dash: 12 + 1 + 14 = 27.
    if (name.size() > 27) name = name.substr(0, 12) + "-" + name.substr(name.size() - 14);
    std::memcpy(destination, name.data(), name.size());
    if (name.size() != original.size()) return true;
    // Equal lengths can still hide substitutions, such as '_' for a space. The cast to uint8_t
    // keeps characters above 127 from being sign-extended where char is signed.
    for (size_t i = 0; i < name.size(); ++i)
        if (char16_t(uint8_t(name[i])) != original[i]) return true;
    return false;
}

}  // namespace bookdb
