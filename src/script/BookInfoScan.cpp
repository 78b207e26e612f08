// The book-info scan of an HTML head.

#include "script/BookInfoScan.h"

#include "script/AttributeStore.h"
#include "script/HtmlPullReader.h"

namespace script {

namespace {

// Element and attribute codes of the name table. kFilePos has to stay the code that
// ConvertAttributeValue treats as a file position.
constexpr int kHead = 6;
constexpr int kTitleAttribute = 5;
constexpr int kReference = 64;
constexpr int kMetadata = 65;
constexpr int kType = 66;
constexpr int kGuide = 67;
constexpr int kFilePos = 59;
constexpr int kHref = 97;
constexpr int kOnClick = 117;
constexpr int kDcTitle = 118;
constexpr int kDcLanguage = 119;

core::WideString Literal(const char16_t* text) { return core::WideString(text); }

// A FILEPOS that names a position: a plain number, or -1 for a placeholder.
bool FilePosition(const HtmlPullReader& reader, int32_t& position) {
    uint32_t value = 0;
    if (!reader.FindTyped(kFilePos, value)) return false;
    // Signed positions carry the top bit and are refused: "+5" converts to 0x80000005. The
    // placeholder 0xFFFFFFFF is let through and becomes -1 in the cast.
    if (value > uint32_t(INT32_MAX) && value != 0xFFFFFFFF) return false;
    position = int32_t(value);
    return true;
}

}  // namespace

// Walks the tokens once, with three flags that tell which element the current text or tag is in.
// Entries keep the order of the source.
bool ScanBookInfo(TextSource& source, int32_t startReading, BookInfo& info) {
    // Cleared before the format test, so results of an earlier scan do not survive an early
    // return.
    info = BookInfo();
    if (source.Format() != 2) return true;  // only an HTML head is read
    HtmlPullReader reader;
    reader.Attach(&source, 0);
    bool inTitle = false, inLanguage = false, inGuide = false;
    core::WideString language;
    for (int token; (token = reader.NextToken()) != kHtmlEnd;) {
        if (token == kHtmlTag) {
            bool end = false, empty = false;
            const int code = reader.ElementCode(end, empty);
            if (end && code == kHead) break;
            // An empty tag has no end tag to follow, so it must not switch a flag on.
            const bool open = !end && !empty;
            if (code == kDcTitle) inTitle = open;
            if (code == kDcLanguage) inLanguage = open;
            if (code == kGuide) inGuide = open;
            // End tags matter for the flags above only; the attributes read below belong to start
            // and empty tags.
            if (end) continue;
            if (code == kReference && inGuide) {
                BookInfoEntry entry;
                // Both results are ignored on purpose: a reference without a type or title still
                // counts, with that text empty.
                reader.FindText(kType, entry.name);
                reader.FindText(kTitleAttribute, entry.text);
                // The order sets the priority: FILEPOS, then HREF, then ONCLICK. A placeholder
                // FILEPOS also ends the search, with position -1 and no link.
                if (FilePosition(reader, entry.position)) {
                } else if (reader.FindText(kHref, entry.link)) {
                    entry.position = -1;
                } else if (reader.FindText(kOnClick, entry.link)) {
                    entry.position = -2;
                } else {
                    continue;  // nothing to point at
                }
                info.entries.push_back(entry);
            } else if (code == kMetadata) {
                core::WideString href;
                int32_t position = -1;
                uint32_t value = 0;
                // Both attributes are needed, and unlike FilePosition this test turns the
                // placeholder away, because 0xFFFFFFFF is above INT32_MAX.
                if (reader.FindText(kHref, href) && reader.FindTyped(kFilePos, value) && value <= uint32_t(INT32_MAX)) {
                    position = int32_t(value);
                    BookInfoEntry entry;
                    entry.name = Literal(u"eBook Info");
                    entry.text = Literal(u"eBook Info");
                    entry.link = href;
                    entry.position = position;
                    info.entries.push_back(entry);
                }
            }
            continue;
        }
        const core::WideString& text = reader.Text();
        if (inTitle) {
            if (token == kHtmlBlanks) {
                // A blanks token adds one space, whatever blanks it stands for.
                if (!info.title.AppendUnits(1, u" ")) return false;
            } else if (!info.title.Append(text)) {
                return false;
            }
        } else if (inLanguage && token != kHtmlBlanks) {
            // The tag may arrive in several text tokens, so it is collected here and converted
            // after the loop.
            if (!language.Append(text)) return false;
        }
    }
    if (reader.State() == 2) return false;  // out of memory
    uint32_t id = 0;
    // A missing or unknown language tag is no failure; the language stays 0.
    if (!language.IsEmpty() && ConvertAttributeValue(94, TrimAttributeBlanks(language), id)) info.language = uint16_t(id);
    // Appended after the entries of the head, so it is the last one.
    if (startReading >= 0) {
        BookInfoEntry entry;
        entry.name = Literal(u"start_reading");
        entry.position = startReading;
        info.entries.push_back(entry);
    }
    return true;
}

int32_t BookInfo::CountInfo(int32_t kind) const {
    switch (kind) {
    case 2: return int32_t(entries.size());
    case 3: return 1;
    case 4: return -1;
    default: return 0;
    }
}

// The title is not among the entries; its entry is built here on request. A bad index or another
// kind gives false and leaves `entry` alone.
bool BookInfo::GetInfo(int32_t index, int32_t kind, BookInfoEntry& entry) const {
    if (kind == 2 && index >= 0 && size_t(index) < entries.size()) {
        entry = entries[size_t(index)];
        return true;
    }
    if (kind == 3 && index == 0) {
        entry = BookInfoEntry();
        entry.kind = 3;
        entry.name = Literal(u"Title");
        entry.text = title;
        return true;
    }
    return false;
}

// Searches the stored entries alone, so the title entry that GetInfo builds is not found here. Of
// entries with the same name the first wins.
bool BookInfo::FindInfo(const core::WideString& name, int32_t kind, BookInfoEntry& entry) const {
    for (const BookInfoEntry& e : entries) {
        if (e.kind == kind && e.name.Length() == name.Length() && e.name.Compare(name, false) == 0) {
            entry = e;
            return true;
        }
    }
    return false;
}

}  // namespace script
