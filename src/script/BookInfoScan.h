#pragma once
// The book-info scan: the title, language and named positions (guide
// references, the book-info metadata, the start-reading position) that the
// head of an HTML source states, read with the HTML pull reader.

#include <cstdint>
#include <vector>

#include "core/WideString.h"
#include "script/TextSource.h"

namespace script {

struct BookInfoEntry {
    int32_t kind = 2;  // 2 a named entry, 3 the title
    core::WideString name;
    core::WideString text;
    core::WideString link;   // an HREF or ONCLICK value
    int32_t position = -1;   // -1 none, -2 an entry that carries an ONCLICK script
};

struct BookInfo {
    std::vector<BookInfoEntry> entries;
    core::WideString title;
    uint16_t language = 0;

    // kind 2: the entries; kind 3: 1 (the title); kind 4: -1; else 0.
    int32_t CountInfo(int32_t kind) const;
    // (index, 2): that entry; (0, 3): the entry "Title" with the title text.
    bool GetInfo(int32_t index, int32_t kind, BookInfoEntry& entry) const;
    // The first entry of that kind with that name.
    bool FindInfo(const core::WideString& name, int32_t kind, BookInfoEntry& entry) const;
};

// Reads the source's head (up to the end tag of HEAD, or the end) into
// `info`; `startReading` (-1: none) adds the entry "start_reading". A source
// whose Format is not 2 (HTML) gives no info. False when memory runs out.
// CompositeTextSource runs it once and keeps the result.
bool ScanBookInfo(TextSource& source, int32_t startReading, BookInfo& info);

}  // namespace script
