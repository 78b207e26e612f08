#include "bookdb/RecordStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bookdb/BookReader.h"
#include "platform/Clock.h"
#include "support/ScratchFolder.h"

namespace {

using bookdb::FourCharCode;
using bookdb::OpenRecordStore;

void AddRecord(bookdb::RecordStore& store, const std::string& bytes, uint16_t position = bookdb::kAppendRecord) {
    bookdb::RecordHandle record = store.InsertRecord(position, uint32_t(bytes.size()));
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->Write(0, bytes.data(), uint32_t(bytes.size())));
}

std::string RecordText(bookdb::RecordStore& store, uint16_t n) {
    bookdb::RecordHandle record = store.GetRecord(n, false);
    if (!record) return "<none>";
    return std::string(reinterpret_cast<const char*>(record->Data()), record->Size());
}

TEST(RecordStore, EmptyStoreIsEightyBytesWithTypeCreatorAndDates) {
    testing_support::TmpdirFolder folder;
    // 2024-03-01 12:34:56.600 rounds up to the next second.
    const uint64_t seconds = 1709296496;
    platform::FixedClock clock(0, platform::kUnixEpochFileTime + seconds * 10000000 + 6000000);
    platform::ScopedClock guard(clock);
    {
        auto store = OpenRecordStore(bookdb::kStoreCreate, folder.Utf8("empty.pdb"), FourCharCode("RUXA"),
                                     FourCharCode("TEMP"));
        ASSERT_TRUE(store);
        EXPECT_FALSE(store->IsMapped());
    }  // deleting a writable store saves it
    booktest::BookFile file;
    ASSERT_TRUE(file.Load(folder.Path("empty.pdb"))) << file.problem;
    EXPECT_EQ(file.bytes.size(), 80u);
    EXPECT_EQ(file.type, "TEMP");
    EXPECT_EQ(file.creator, "RUXA");
    EXPECT_EQ(file.creationDate, seconds + 1);
    EXPECT_EQ(file.modificationDate, seconds + 1);
    EXPECT_TRUE(file.records.empty());
}

TEST(RecordStore, RecordsGetEvenIdsAndFollowTheListWithoutGaps) {
    // The writer's scratch stores are written the same way; only the final
    // flush to the disk is left out.
    for (const uint32_t flags : {bookdb::kStoreCreate, bookdb::kStoreCreate | bookdb::kStoreFlagScratch}) {
        SCOPED_TRACE(flags);
        testing_support::TmpdirFolder folder;
        {
            auto store = OpenRecordStore(flags, folder.Utf8("three.pdb"), 0, 0);
            ASSERT_TRUE(store);
            AddRecord(*store, "one");
            AddRecord(*store, "three");
            AddRecord(*store, "two", 1);  // inside the list: later records move up
            uint32_t id = 99;
            ASSERT_TRUE(store->GetRecordInfo(2, nullptr, &id));
            EXPECT_EQ(id, 2u);
        }
        booktest::BookFile file;
        ASSERT_TRUE(file.Load(folder.Path("three.pdb"))) << file.problem;
        ASSERT_EQ(file.records.size(), 3u);
        EXPECT_EQ(file.offsets[0], 8u * 3 + 80);
        EXPECT_EQ(file.offsets[1], file.offsets[0] + 3);
        EXPECT_EQ(file.offsets[2], file.offsets[1] + 3);
        EXPECT_EQ(file.uniqueIds, (std::vector<uint32_t>{0, 4, 2}));
        EXPECT_EQ(file.uniqueIdSeed, 5u);

        // Read back through the mapped store.
        auto mapped = OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("three.pdb"), 0, 0);
        ASSERT_TRUE(mapped);
        EXPECT_TRUE(mapped->IsMapped());
        ASSERT_EQ(mapped->GetRecordCount(), 3);
        EXPECT_EQ(RecordText(*mapped, 0), "one");
        EXPECT_EQ(RecordText(*mapped, 1), "two");
        EXPECT_EQ(RecordText(*mapped, 2), "three");
        EXPECT_FALSE(mapped->InsertRecord(bookdb::kAppendRecord, 4));
        EXPECT_FALSE(mapped->Save());
        char buffer[6] = {};
        ASSERT_TRUE(mapped->ReadBytes(0, 1, 5, buffer));  // runs on into record 1
        EXPECT_STREQ(buffer, "netwo");
    }
}

TEST(RecordStore, ReopenedForWritingKeepsRecordsAndContinuesTheIds) {
    testing_support::TmpdirFolder folder;
    {
        auto store = OpenRecordStore(bookdb::kStoreCreate, folder.Utf8("a.pdb"), 0, 0);
        AddRecord(*store, "abc");
        AddRecord(*store, "de");
    }
    {
        // Read-write, open existing.
        auto store = OpenRecordStore(0x0B, folder.Utf8("a.pdb"), 0, 0);
        ASSERT_TRUE(store);
        ASSERT_EQ(store->GetRecordCount(), 2);
        EXPECT_EQ(RecordText(*store, 1), "de");
        ASSERT_TRUE(store->ResizeRecord(1, 4));
        ASSERT_TRUE(store->GetRecord(1, true)->Write(2, "fg", 2));
        AddRecord(*store, "h");
        uint32_t id = 0;
        store->GetRecordInfo(2, nullptr, &id);
        EXPECT_EQ(id, 4u);
    }
    auto store = OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("a.pdb"), 0, 0);
    ASSERT_TRUE(store);
    EXPECT_EQ(RecordText(*store, 1), "defg");
    EXPECT_EQ(RecordText(*store, 2), "h");
}

TEST(RecordStore, NameKeepsThirtyOneBytes) {
    auto store = OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
    ASSERT_TRUE(store);
    store->SetName("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
    EXPECT_STREQ(store->GetName(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    EXPECT_FALSE(store->Save());  // an in-memory store has no file
}

TEST(RecordStore, WriteStaysInsideTheRecord) {
    auto store = OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
    bookdb::RecordHandle record = store->InsertRecord(bookdb::kAppendRecord, 4);
    EXPECT_TRUE(record->Write(2, "xy", 2));
    EXPECT_FALSE(record->Write(3, "xy", 2));
    EXPECT_FALSE(record->Write(0xFFFFFFFF, "x", 1));
}

TEST(RecordStore, RefusesTheRecordAfter65535) {
    auto store = OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
    for (uint32_t i = 0; i < 65535; ++i) ASSERT_TRUE(store->InsertRecord(bookdb::kAppendRecord, 0)) << i;
    EXPECT_FALSE(store->InsertRecord(bookdb::kAppendRecord, 0));
    EXPECT_EQ(store->GetRecordCount(), 65535);
}

TEST(RecordStore, ImageOverTheLimitIsNotWritten) {
    testing_support::TmpdirFolder folder;
    bookdb::SetDatabaseSizeLimitForTesting(200);
    {
        auto store = OpenRecordStore(bookdb::kStoreCreate, folder.Utf8("big.pdb"), 0, 0);
        AddRecord(*store, std::string(112, 'x'));  // 80 + 8 + 112 = 200: allowed
        EXPECT_TRUE(store->Save());
        AddRecord(*store, "y");
        EXPECT_FALSE(store->Save());
        store->Discard();
    }
    bookdb::SetDatabaseSizeLimitForTesting(0);
    EXPECT_EQ(bookdb::DatabaseSizeLimit(), 0x28A00000u);
    EXPECT_EQ(std::filesystem::file_size(folder.Path("big.pdb")), 200u);  // left as it was
}

TEST(RecordStore, DamagedOrForeignFilesAreRefused) {
    testing_support::TmpdirFolder folder;
    {
        auto store = OpenRecordStore(bookdb::kStoreCreate, folder.Utf8("good.pdb"), FourCharCode("RUXA"),
                                     FourCharCode("BOOK"));
        AddRecord(*store, "abcd");
        AddRecord(*store, "efgh");
    }
    const std::string good = folder.Read("good.pdb");
    ASSERT_EQ(good.size(), 80u + 16 + 8);

    struct Case {
        const char* what;
        std::string bytes;
    };
    auto patched = [&](size_t at, std::string with) { return good.substr(0, at) + with + good.substr(at + with.size()); };
    const Case cases[] = {
        {"shorter than a header", good.substr(0, 77)},
        {"list past the end", good.substr(0, 80)},
        {"offset past the end", patched(86, std::string("\x00\x00\x10\x00", 4))},
        {"offsets going down", patched(86, std::string("\x00\x00\x00\x5A", 4))},
        {"offset inside the list", patched(78, std::string("\x00\x00\x00\x10", 4))},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        folder.Write("bad.pdb", c.bytes);
        EXPECT_FALSE(OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("bad.pdb"), 0, 0)) << c.what;
        // Read-write, open existing: the same file cannot be loaded either.
        EXPECT_FALSE(OpenRecordStore(0x0B, folder.Utf8("bad.pdb"), 0, 0)) << c.what;
    }
    EXPECT_TRUE(OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("good.pdb"), FourCharCode("RUXA"),
                                FourCharCode("BOOK")));
    EXPECT_FALSE(OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("good.pdb"), FourCharCode("RUXA"),
                                 FourCharCode("TEMP")));
    EXPECT_FALSE(OpenRecordStore(0x0B, folder.Utf8("good.pdb"), FourCharCode("XXXX"), FourCharCode("BOOK")));
    EXPECT_FALSE(OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("missing.pdb"), 0, 0));
}

}  // namespace
