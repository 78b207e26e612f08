#pragma once
// Helpers of the form and script tests: content converted into one builder
// with an index set, and the script index read back entry by entry.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bookdb/IndexSet.h"
#include "convert/BookBuilder.h"
#include "convert/BookDocument.h"
#include "convert/ConvertTesting.h"
#include "core/String.h"
#include "support/ScratchFolder.h"

namespace scripttest {

// One entry of the script index: its key and every tag's values, links
// (tags 21-36) included, in the order they were set.
struct ScriptEntry {
    int32_t number = -1;
    std::string key;
    std::map<uint32_t, std::vector<uint32_t>> tags;  // tag number -> values

    bool Has(uint32_t tag) const { return tags.count(tag) != 0; }
    std::vector<uint32_t> Tag(uint32_t tag) const { return Has(tag) ? tags.at(tag) : std::vector<uint32_t>{}; }
};

inline std::vector<ScriptEntry> ReadEntries(const bookdb::IndexBuilder& index) {
    std::vector<ScriptEntry> entries;
    for (uint32_t n = 0; n < index.EntryCount(); ++n) {
        ScriptEntry e;
        e.number = int32_t(n);
        uint32_t length = 0;
        const uint8_t* key = index.GetKey(int32_t(n), length);
        e.key.assign(reinterpret_cast<const char*>(key), length);
        for (const bookdb::IndexValueGroup& group : index.Groups(int32_t(n))) {
            auto& values = e.tags[bookdb::TagNumber(group.code)];
            values.insert(values.end(), group.values.begin(), group.values.end());
        }
        for (uint32_t tag = bookdb::kFirstLocalLinkTag; tag <= bookdb::kLastLocalLinkTag; ++tag) {
            for (const bookdb::IndexLink& link : index.Links(tag)) {
                if (link.entry == n) e.tags[tag].push_back(link.value);
            }
        }
        entries.push_back(e);
    }
    return entries;
}

// The first entry with that key, or an empty one.
inline ScriptEntry EntryOf(const std::vector<ScriptEntry>& entries, const std::string& key) {
    for (const ScriptEntry& e : entries)
        if (e.key == key) return e;
    return ScriptEntry();
}

// The (position, length) a text has in the index's string table; the table
// keeps one copy of each text, so adding it again answers its place.
inline std::vector<uint32_t> TextPlace(bookdb::IndexBuilder& index, const std::string& utf8) {
    uint32_t length = 0;
    const int32_t position = index.AddUnprefixedString(core::String(utf8.c_str(), core::kCodePageUtf8), length);
    return {uint32_t(position), length};
}

// A started builder with an index set (UTF-8) whose main stream receives
// content files converted one after another.
struct Build {
    convert::BookBuilder builder;
    testing_support::ScratchFolder folder;
    int32_t lastDocumentWarning = 0;
    int32_t lastDocumentError = 0;

    explicit Build(bool withIndex = true) {
        EXPECT_TRUE(builder.Start(false));
        if (withIndex) {
            EXPECT_TRUE(builder.CreateIndexSet(core::kCodePageUtf8, 0, core::String(), core::String()));
        }
    }

    // Converts a document whose body holds the markup; answers the stream
    // bytes it added.
    std::string Convert(const std::string& name, const std::string& body, uint8_t topLevel = 1) {
        const std::string before = converttest::StreamBytes(builder.mainStream);
        const std::string path = folder.Write(name, "<html><body>" + body + "</body></html>");
        convert::BookDocument document(builder);
        document.topLevel = topLevel;
        core::TextScanner text;
        int32_t detected = -1;
        const bool ok = document.ConvertEncoding(converttest::Utf16(path), text, &detected, core::kCodePageUtf8) &&
                        document.CollectStyles(text, builder.mainStream, detected, nullptr, false);
        EXPECT_TRUE(ok) << name;
        lastDocumentWarning = document.Status().lastWarning;
        lastDocumentError = document.Status().lastError;
        return converttest::StreamBytes(builder.mainStream).substr(before.size());
    }

    std::string Stream() { return converttest::StreamBytes(builder.mainStream); }
    bookdb::IndexBuilder& Scripts() { return builder.indexSet->ScriptIndex(); }
    std::vector<ScriptEntry> Entries() { return ReadEntries(Scripts()); }
};

}  // namespace scripttest
