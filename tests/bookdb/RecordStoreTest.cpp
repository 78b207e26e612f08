/*
 * Tests a store of numbered records in a PDB file, from the bytes it writes to the files it
 * refuses. Most tests open a store in a scratch folder, fill it, and read the result back through
 * a separate file reader or a second store. A writable file store saves itself when deleted, so
 * many tests close it in an inner block before they look at the file. The same calls are tried on
 * stores held in memory, mapped read-only, or read on demand, which differ in what they allow. The
 * clock and the size limit are process-wide settings that a test changes for itself and puts back.
 */
#include "bookdb/RecordStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bookdb/BookReader.h"
#include "platform/Clock.h"
#include "support/ScratchFolder.h"

namespace {

using bookdb::FourCharCode;
using bookdb::OpenRecordStore;

// InsertRecord makes room of the given size and Write then fills it. An ASSERT in a helper ends
// only the helper: the calling test goes on and fails at its next check.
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
    // The clock counts in units of 100 nanoseconds: a second is 10000000 of them and the added
    // 6000000 are the .600.
    platform::FixedClock clock(0, platform::kUnixEpochFileTime + seconds * 10000000 + 6000000);
    platform::ScopedClock guard(clock);
    {
        // The creator comes before the type in this call, which the checks of both fields below
        // would show if they were swapped.
        auto store = OpenRecordStore(bookdb::kStoreCreate, folder.Utf8("empty.pdb"), FourCharCode("RUXA"),
                                     FourCharCode("TEMP"));
        ASSERT_TRUE(store);
        EXPECT_FALSE(store->IsMapped());
    }  // deleting a writable store saves it
    booktest::BookFile file;
    ASSERT_TRUE(file.Load(folder.Path("empty.pdb"))) << file.problem;
    // The header takes 78 bytes, the record list none, and two more bytes separate the list from
    // the data.
    EXPECT_EQ(file.bytes.size(), 80u);
    EXPECT_EQ(file.type, "TEMP");
    EXPECT_EQ(file.creator, "RUXA");
    // A PDB date holds whole seconds, so 1709296496.6 is stored as 1709296497.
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
            // The ids follow the order of insertion, not of position: "one" gets 0, "three" 2 and
            // "two" 4. After this the list reads one, two, three.
            AddRecord(*store, "two", 1);  // inside the list: later records move up
            uint32_t id = 99;
            // The record at position 2 is "three", which was moved up and must have kept its id.
            // The 99 set before shows that the call really wrote one.
            ASSERT_TRUE(store->GetRecordInfo(2, nullptr, &id));
            EXPECT_EQ(id, 2u);
        }
        booktest::BookFile file;
        ASSERT_TRUE(file.Load(folder.Path("three.pdb"))) << file.problem;
        ASSERT_EQ(file.records.size(), 3u);
        // 78 bytes of header, three list entries of 8 and the two bytes of gap make 104. The next
        // records start at 107 and 110, right behind the one before.
        EXPECT_EQ(file.offsets[0], 8u * 3 + 80);
        EXPECT_EQ(file.offsets[1], file.offsets[0] + 3);
        EXPECT_EQ(file.offsets[2], file.offsets[1] + 3);
        EXPECT_EQ(file.uniqueIds, (std::vector<uint32_t>{0, 4, 2}));
        // The seed is one past the highest id in use, 4.
        EXPECT_EQ(file.uniqueIdSeed, 5u);

        // Read back through the mapped store.
        auto mapped = OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("three.pdb"), 0, 0);
        ASSERT_TRUE(mapped);
        EXPECT_TRUE(mapped->IsMapped());
        ASSERT_EQ(mapped->GetRecordCount(), 3);
        EXPECT_EQ(RecordText(*mapped, 0), "one");
        EXPECT_EQ(RecordText(*mapped, 1), "two");
        EXPECT_EQ(RecordText(*mapped, 2), "three");
        // A mapped store is a view of the file for reading: it takes no new record and has nothing
        // to save.
        EXPECT_FALSE(mapped->InsertRecord(bookdb::kAppendRecord, 4));
        EXPECT_FALSE(mapped->Save());
        char buffer[6] = {};
        // From byte 1 of "one", five bytes are "ne" and then "two" of the next record. The sixth
        // byte of the buffer stays 0 and ends the string.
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
        // Growing a record keeps its bytes: "de" stays and "fg" is written behind it, giving
        // "defg".
        ASSERT_TRUE(store->ResizeRecord(1, 4));
        ASSERT_TRUE(store->GetRecord(1, true)->Write(2, "fg", 2));
        AddRecord(*store, "h");
        uint32_t id = 0;
        store->GetRecordInfo(2, nullptr, &id);
        // The ids 0 and 2 came from the first session, so the new record must get 4. Starting over
        // at 0 would give two records the same id.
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
    // The name field has 32 bytes and the last is the closing zero: 26 letters and five digits are
    // kept out of 40 characters.
    EXPECT_STREQ(store->GetName(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    EXPECT_FALSE(store->Save());  // an in-memory store has no file
}

TEST(RecordStore, WriteStaysInsideTheRecord) {
    auto store = OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
    bookdb::RecordHandle record = store->InsertRecord(bookdb::kAppendRecord, 4);
    // Two bytes from offset 2 end exactly at the size of 4, which is allowed; from offset 3 they
    // would end at 5.
    EXPECT_TRUE(record->Write(2, "xy", 2));
    EXPECT_FALSE(record->Write(3, "xy", 2));
    // In 32 bits, 0xFFFFFFFF + 1 wraps to 0, so a check that simply added offset and size would
    // let this write through.
    EXPECT_FALSE(record->Write(0xFFFFFFFF, "x", 1));
}

TEST(RecordStore, RefusesTheRecordAfter65535) {
    auto store = OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
    // Empty records keep this cheap, since only the number of entries matters. The file counts its
    // records in 16 bits, so 65535 is the most it can state.
    for (uint32_t i = 0; i < 65535; ++i) ASSERT_TRUE(store->InsertRecord(bookdb::kAppendRecord, 0)) << i;
    EXPECT_FALSE(store->InsertRecord(bookdb::kAppendRecord, 0));
    EXPECT_EQ(store->GetRecordCount(), 65535);
}

TEST(RecordStore, ImageOverTheLimitIsNotWritten) {
    testing_support::TmpdirFolder folder;
    // The limit holds for the whole process, so it has to be put back below or later tests would
    // run with 200 bytes.
    bookdb::SetDatabaseSizeLimitForTesting(200);
    {
        auto store = OpenRecordStore(bookdb::kStoreCreate, folder.Utf8("big.pdb"), 0, 0);
        AddRecord(*store, std::string(112, 'x'));  // 80 + 8 + 112 = 200: allowed
        EXPECT_TRUE(store->Save());
        // One more record costs 8 bytes in the list and one of data: 80 + 16 + 113 = 209, over the
        // limit of 200.
        AddRecord(*store, "y");
        EXPECT_FALSE(store->Save());
        // Deleting a writable store saves it, so the changes are given up here, before the block
        // ends.
        store->Discard();
    }
    bookdb::SetDatabaseSizeLimitForTesting(0);
    // Passing 0 brings back the normal limit, 650 MiB.
    EXPECT_EQ(bookdb::DatabaseSizeLimit(), 0x28A00000u);
    EXPECT_EQ(std::filesystem::file_size(folder.Path("big.pdb")), 200u);  // left as it was
}

// A store is written in pieces of a bounded size: records larger than a
// piece, and runs of small ones across the pieces' edges, come out whole.
TEST(RecordStore, LargeImagesAreWrittenWhole) {
    testing_support::TmpdirFolder folder;
    std::vector<std::string> written;
    // The sizes mix records far above 1 MiB, one of exactly that size, small ones beside them and
    // an empty one, so the edges of the pieces fall inside records as well as near their ends.
    for (const size_t size : {size_t(3), size_t(2500000), size_t(1), size_t(700000), size_t(700000),
                              size_t(1048576), size_t(0), size_t(5)}) {
        std::string bytes(size, '\0');
        // The number of the record shifts the pattern, so the two neighbours of 700000 bytes
        // differ at every position and could not be swapped unnoticed. A step of 7 goes through
        // all 26 letters before it repeats, which makes displaced bytes show.
        for (size_t i = 0; i < size; ++i) bytes[i] = char('a' + (i * 7 + written.size()) % 26);
        written.push_back(bytes);
    }
    {
        auto store = OpenRecordStore(bookdb::kStoreCreate, folder.Utf8("large.pdb"), 0, 0);
        ASSERT_TRUE(store);
        for (const std::string& bytes : written) {
            bookdb::RecordHandle record = store->InsertRecord(bookdb::kAppendRecord, uint32_t(bytes.size()));
            ASSERT_TRUE(record);
            EXPECT_TRUE(bytes.empty() || record->Write(0, bytes.data(), uint32_t(bytes.size())));
        }
        ASSERT_TRUE(store->Save());
    }
    booktest::BookFile file;
    ASSERT_TRUE(file.Load(folder.Path("large.pdb"))) << file.problem;
    ASSERT_EQ(file.records.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        // Compared with == inside EXPECT_TRUE, so that a failure prints the record number and not
        // megabytes of text.
        EXPECT_TRUE(std::string(file.records[i].begin(), file.records[i].end()) == written[i]) << i;
    }
}

// A record whose tail lies in another file: a file store reads the tail
// only when it saves the record or is asked for it; a mapped store tells
// where its records lie.
TEST(RecordStore, TailsFromAnotherFileAreReadWhenNeeded) {
    testing_support::TmpdirFolder folder;
    const std::string tail = std::string(1500000, 't') + "end";
    // The four bytes "skip" lie before the tail: a tail read from the start of the file instead of
    // from offset 4 would bring them along.
    folder.Write("tail.bin", "skip" + tail);
    {
        auto store = OpenRecordStore(bookdb::kStoreCreate, folder.Utf8("tailed.pdb"), 0, 0);
        ASSERT_TRUE(store);
        AddRecord(*store, "first");
        const uint32_t tailSize = uint32_t(tail.size());
        bookdb::RecordHandle head =
            store->InsertRecordWithFileTail(bookdb::kAppendRecord, 4, folder.Utf8("tail.bin"), 4, tailSize);
        ASSERT_TRUE(head);
        // The handle covers only the 4 bytes held in the store, the part that can be written. The
        // store itself, asked below, counts the tail as well: 4 + 1500003.
        EXPECT_EQ(head->Size(), 4u);
        ASSERT_TRUE(head->Write(0, "HEAD", 4));
        head.reset();
        uint32_t size = 0;
        ASSERT_TRUE(store->GetRecordSize(1, size));
        EXPECT_EQ(size, 4 + tail.size());
        AddRecord(*store, "last");
        ASSERT_TRUE(store->Save());
    }
    booktest::BookFile file;
    ASSERT_TRUE(file.Load(folder.Path("tailed.pdb"))) << file.problem;
    ASSERT_EQ(file.records.size(), 3u);
    EXPECT_TRUE(std::string(file.records[1].begin(), file.records[1].end()) == "HEAD" + tail);
    EXPECT_EQ(std::string(file.records[2].begin(), file.records[2].end()), "last");

    auto mapped = OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("tailed.pdb"), 0, 0);
    ASSERT_TRUE(mapped);
    uint32_t offset = 0, size = 0;
    ASSERT_TRUE(mapped->GetRecordFileSpan(1, offset, size));
    // "first" starts at 8 * 3 + 80 = 104, so this record lies at 109 in the file.
    EXPECT_EQ(offset, file.offsets[1]);
    EXPECT_EQ(size, 4 + tail.size());
    // There are three records, so 3 is past the end. The refused call must leave offset and size
    // as they were, because the copies below still use them.
    EXPECT_FALSE(mapped->GetRecordFileSpan(3, offset, size));

    // Asked for, the record is read whole, from a file store and an in-memory one.
    for (const uint32_t flags : {bookdb::kStoreCreate, bookdb::kStoreCreate | bookdb::kStoreFlagInMemory}) {
        auto store = OpenRecordStore(flags, folder.Utf8("copy.pdb"), 0, 0);
        ASSERT_TRUE(store);
        // With a head of 0 bytes the whole record comes from the other file, at the place the
        // mapped store gave. This is how a record is taken over from one file into another without
        // loading it first.
        ASSERT_TRUE(store->InsertRecordWithFileTail(bookdb::kAppendRecord, 0, folder.Utf8("tailed.pdb"), offset, size));
        EXPECT_TRUE(RecordText(*store, 0) == "HEAD" + tail);
        store->Discard();
    }
}

// A tail whose file is gone by the time the store is saved fails the save,
// and says so.
TEST(RecordStore, ATailThatCannotBeReadFailsTheSave) {
    testing_support::TmpdirFolder folder;
    folder.Write("tail.bin", "0123456789");
    // The store is declared after the folder and so is deleted first, while the folder that its
    // last save writes to still exists.
    auto store = OpenRecordStore(bookdb::kStoreCreate, folder.Utf8("lost.pdb"), 0, 0);
    ASSERT_TRUE(store);
    // The tail is the 8 bytes from offset 2, "23456789". Nothing complains when the file is
    // removed below, as the bytes have not been read yet.
    ASSERT_TRUE(store->InsertRecordWithFileTail(bookdb::kAppendRecord, 0, folder.Utf8("tail.bin"), 2, 8));
    ASSERT_TRUE(std::filesystem::remove(folder.Path("tail.bin")));
    EXPECT_FALSE(store->Save());
    EXPECT_EQ(store->LastSaveFailure(), bookdb::SaveFailure::kTailRead);
    // Asking for the record needs the same tail and fails too, with an empty handle.
    EXPECT_FALSE(store->GetRecord(0, false));
    // Once the record is gone the store can be saved again: one failed save does not spoil it for
    // good.
    ASSERT_TRUE(store->DeleteRecord(0));
    EXPECT_TRUE(store->Save());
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
    // The header, two entries of 8 and the gap make 96, where the first record starts; the second
    // follows at 100 and the file ends at 104. The cases below are built on these numbers.
    ASSERT_EQ(good.size(), 80u + 16 + 8);

    struct Case {
        const char* what;
        std::string bytes;
    };
    // Overwrites bytes in place, so the length of the file stays the same and only the patched
    // field is wrong.
    auto patched = [&](size_t at, std::string with) { return good.substr(0, at) + with + good.substr(at + with.size()); };
    // The list starts at byte 78 and its second entry at 86, both opening with a big-endian
    // offset. The patches set the second to 4096, past the end of 104, or to 90, below the first
    // record's 96, and the first to 16, inside the header. The strings are given their length of 4
    // because they contain zero bytes.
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
    // A file that names another type or creator than the caller asks for is refused, even though
    // it is whole.
    EXPECT_FALSE(OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("good.pdb"), FourCharCode("RUXA"),
                                 FourCharCode("TEMP")));
    EXPECT_FALSE(OpenRecordStore(0x0B, folder.Utf8("good.pdb"), FourCharCode("XXXX"), FourCharCode("BOOK")));
    EXPECT_FALSE(OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("missing.pdb"), 0, 0));
}

// Orders records by their bytes, then (for the stable sort's sake) not at
// all: records that compare equal keep or lose their order.
int32_t ByFirstByte(const bookdb::RecordView& a, const bookdb::RecordView& b, uintptr_t) {
    // Reads the first byte without a look at the size, so it must not be used on a store with
    // empty records. The difference of two bytes cannot overflow.
    return int32_t(a.bytes[0]) - int32_t(b.bytes[0]);
}
// Negative when the record sorts before the key, which is a zero-ended string. The record has no
// closing zero, so its size sets the end. Searching works only if the records were sorted by the
// same order.
int32_t RecordAgainstKey(const bookdb::RecordView& record, const void* key, uintptr_t) {
    return std::string(reinterpret_cast<const char*>(record.bytes), record.size).compare(static_cast<const char*>(key));
}

// Puts a space behind each record, the last one too, so the expected strings end in one.
std::string AllRecords(bookdb::RecordStore& store) {
    std::string all;
    for (uint16_t n = 0; n < store.GetRecordCount(); ++n) all += RecordText(store, n) + " ";
    return all;
}

// A saved store of "alpha" ... "echo" in order, for the readers below.
void WriteSortedStore(const testing_support::TmpdirFolder& folder, const char* name) {
    // The store is saved when it is deleted at the end of this function. The five records are 5,
    // 5, 7, 5 and 4 bytes long, 26 together, and their ids run from 0 to 8.
    auto store = OpenRecordStore(bookdb::kStoreCreate, folder.Utf8(name), 0, 0);
    for (const char* word : {"alpha", "bravo", "charlie", "delta", "echo"}) AddRecord(*store, word);
}

TEST(RecordStore, SortsKeepOrLoseTheOrderOfEqualRecordsAndFindFindsOrPlaces) {
    auto store = OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
    for (const char* word : {"d1", "b1", "d2", "a1", "b2", "c1", "b3"}) AddRecord(*store, word);
    ASSERT_TRUE(store->CanSort());
    ASSERT_TRUE(store->SortRecordsStable(ByFirstByte, 0));
    // The three records with "b" keep the order they were added in, as do the two with "d".
    EXPECT_EQ(AllRecords(*store), "a1 b1 b2 b3 c1 d1 d2 ");
    uint32_t id = 0;
    ASSERT_TRUE(store->GetRecordInfo(0, nullptr, &id));
    // "a1" was the fourth record added and so has the id 6. An id that stayed with the position
    // would be 0 here.
    EXPECT_EQ(id, 6u);  // the entries move with their records

    store = OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0);
    // The first letters all differ, so the outcome is the same whatever this sort does with equal
    // records.
    for (const char* word : {"echo", "bravo", "delta", "alpha", "charlie"}) AddRecord(*store, word);
    ASSERT_TRUE(store->SortRecords(ByFirstByte, 0));
    EXPECT_EQ(AllRecords(*store), "alpha bravo charlie delta echo ");

    struct Case {
        const char* key;
        bool found;
        uint16_t index;
    };
    // When the key is not there, the index is the place where it would go: "cz" belongs after
    // "charlie", at 3, and "zulu" after the last record, at 5, which equals the count.
    const Case cases[] = {{"alpha", true, 0}, {"charlie", true, 2}, {"echo", true, 4},
                          {"a", false, 0},    {"cz", false, 3},    {"zulu", false, 5}};
    for (const Case& c : cases) {
        uint16_t index = 99;
        EXPECT_EQ(store->FindRecord(c.key, RecordAgainstKey, 0, index), c.found) << c.key;
        EXPECT_EQ(index, c.index) << c.key;
    }
}

TEST(RecordStore, MappedStoreFindsInTheViewButNeitherSortsNorChanges) {
    testing_support::TmpdirFolder folder;
    WriteSortedStore(folder, "sorted.pdb");
    auto mapped = OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("sorted.pdb"), 0, 0);
    ASSERT_TRUE(mapped && mapped->IsMapped());
    EXPECT_TRUE(mapped->HasMapping());
    EXPECT_FALSE(mapped->CanSort());
    EXPECT_FALSE(mapped->SortRecords(ByFirstByte, 0));
    EXPECT_FALSE(mapped->SortRecordsStable(ByFirstByte, 0));
    uint16_t index = 0;
    EXPECT_TRUE(mapped->FindRecord("delta", RecordAgainstKey, 0, index));
    EXPECT_EQ(index, 3);
    EXPECT_FALSE(mapped->FindRecord("bz", RecordAgainstKey, 0, index));
    EXPECT_EQ(index, 2);
    char serial[16] = {};
    int32_t driveKind = -1;
    EXPECT_TRUE(mapped->GetVolumeSerial(serial, driveKind));
    // Reopening is for stores that close their file after use, and this one does not.
    EXPECT_FALSE(mapped->ReopenFile(true));

    // Rewritten by someone else: a remap reads the new list.
    {
        auto writer = OpenRecordStore(0x0B, folder.Utf8("sorted.pdb"), 0, 0);
        AddRecord(*writer, "foxtrot");
    }
    // The store goes on with the list it read when it was opened; what was saved meanwhile is seen
    // only after Remap.
    EXPECT_EQ(mapped->GetRecordCount(), 5);
    ASSERT_TRUE(mapped->Remap());
    EXPECT_EQ(mapped->GetRecordCount(), 6);
    EXPECT_EQ(RecordText(*mapped, 5), "foxtrot");
}

TEST(RecordStore, RecordRangesAnswerWholeOrNotAtAll) {
    testing_support::TmpdirFolder folder;
    WriteSortedStore(folder, "five.pdb");
    auto file = OpenRecordStore(0x0B, folder.Utf8("five.pdb"), 0, 0);
    auto mapped = OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("five.pdb"), 0, 0);
    auto onDemand = OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("five.pdb"), 0, 0,
                                    bookdb::StoreMode::kOnDemand);
    struct Case {
        uint16_t first, count;
        bool whole;
        uint64_t total;
    };
    // The totals follow from the lengths 5, 5, 7, 5 and 4: "bravo" and "charlie" make 12. Three
    // records from 3 would need a sixth, and 5 is already past the end; both are refused whole,
    // without handing out the part that exists.
    const Case cases[] = {{0, 5, true, 26}, {1, 2, true, 12}, {4, 1, true, 4}, {3, 3, false, 0}, {5, 1, false, 0}};
    // One file is open in three ways at once, and the answers must not depend on the way.
    for (bookdb::RecordStore* store : {file.get(), mapped.get(), onDemand.get()}) {
        ASSERT_TRUE(store);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << store->IsMapped() << " " << c.first << "+" << c.count);
            std::vector<bookdb::RecordHandle> handles;
            handles.emplace_back();  // what was there before is dropped
            EXPECT_EQ(store->GetRecords(c.first, c.count, false, handles), c.whole);
            // The handle put in before must be gone after a refusal as well, where the list is
            // left empty.
            EXPECT_EQ(handles.size(), c.whole ? c.count : 0u);
            if (c.whole) {
                EXPECT_EQ(handles[0]->Index(), c.first);
            }
            uint64_t total = 0;
            EXPECT_EQ(store->GetTotalSize(c.first, c.count, total), c.whole);
            if (c.whole) {
                EXPECT_EQ(total, c.total);
            }
        }
        uint32_t sizes[2] = {};
        ASSERT_TRUE(store->GetRecordSizes(2, 2, sizes));
        EXPECT_EQ(sizes[0], 7u);
        EXPECT_EQ(sizes[1], 5u);
    }
}

TEST(RecordStore, OnDemandStoreReadsRecordsFromTheFileAndChangesNothing) {
    testing_support::TmpdirFolder folder;
    WriteSortedStore(folder, "sorted.pdb");
    const std::string before = folder.Read("sorted.pdb");
    {
        // Read-write, open existing: the records still stay in the file.
        auto store = OpenRecordStore(0x0B, folder.Utf8("sorted.pdb"), 0, 0, bookdb::StoreMode::kOnDemand);
        ASSERT_TRUE(store);
        EXPECT_FALSE(store->IsMapped());
        ASSERT_EQ(store->GetRecordCount(), 5);
        EXPECT_EQ(AllRecords(*store), "alpha bravo charlie delta echo ");
        bookdb::RecordHandle record = store->GetRecord(1, true);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->WritableData(), nullptr);  // a private copy, not the store's
        uint32_t id = 0;
        ASSERT_TRUE(store->GetRecordInfo(4, nullptr, &id));
        EXPECT_EQ(id, 8u);
        char buffer[8] = {};
        // Two bytes of "alpha" from offset 3 and then all of "bravo" make 7, and the eighth byte
        // of the buffer ends the string.
        ASSERT_TRUE(store->ReadBytes(0, 3, 7, buffer));
        EXPECT_STREQ(buffer, "habravo");
        uint16_t index = 0;
        EXPECT_TRUE(store->FindRecord("echo", RecordAgainstKey, 0, index));
        EXPECT_EQ(index, 4);
        EXPECT_FALSE(store->GetRecord(5, false));

        // Every way of changing the list or a record is refused, and so is saving, which leaves
        // nothing to write when the store is deleted.
        EXPECT_FALSE(store->InsertRecord(bookdb::kAppendRecord, 3));
        EXPECT_FALSE(store->DeleteRecord(0));
        EXPECT_FALSE(store->ResizeRecord(0, 9));
        const uint8_t attributes = 0x40;
        EXPECT_FALSE(store->SetRecordInfo(0, &attributes, nullptr));
        EXPECT_FALSE(store->SortRecords(ByFirstByte, 0));
        EXPECT_FALSE(store->Save());
    }
    EXPECT_EQ(folder.Read("sorted.pdb"), before);

    // A list entry that points past the end fails that record only.
    std::string damaged = before;
    // This is the third byte of the last entry's offset. The record lies at 120 + 22 = 142, or
    // 0x8E, and now claims to lie at 0x7F8E in a file of 146 bytes.
    damaged[78 + 8 * 4 + 2] = '\x7F';
    folder.Write("damaged.pdb", damaged);
    auto store = OpenRecordStore(bookdb::kStoreReadExisting, folder.Utf8("damaged.pdb"), 0, 0,
                                 bookdb::StoreMode::kOnDemand);
    ASSERT_TRUE(store);
    // A store that loads or maps the file refuses such a list when it is opened. On demand, a
    // record is checked when asked for, so "charlie", whose own offset and end are intact, can
    // still be read.
    EXPECT_TRUE(store->GetRecord(2, false));
    EXPECT_FALSE(store->GetRecord(3, false));  // its end is the damaged offset
    EXPECT_FALSE(store->GetRecord(4, false));
}

// How many files the process holds open under `path`.
int OpenDescriptorsOf(const std::string& path) {
    int count = 0;
    // Linux lists the open files of a process here as links to their paths. The comparison is by
    // text, so the path must be written as the system resolves it, or the count stays 0.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // An entry can vanish between listing and reading. With the error code the call then gives
        // an empty path instead of throwing.
        std::error_code error;
        if (std::filesystem::read_symlink(fd.path(), error) == path) ++count;
    }
    return count;
}

TEST(RecordStore, CloseAfterUseKeepsTheFileClosedAndTakesASaveBySomeoneElse) {
    testing_support::TmpdirFolder folder;
    const std::string path = folder.Path("shared.pdb");
    auto store = OpenRecordStore(bookdb::kStoreCreate | bookdb::kStoreFlagCloseAfterUse, folder.Utf8("shared.pdb"),
                                 0, 0);
    ASSERT_TRUE(store);
    // The file is closed again as soon as the store has been made, not only after the first save.
    EXPECT_EQ(OpenDescriptorsOf(path), 0);
    AddRecord(*store, "mine");
    ASSERT_TRUE(store->Save());
    EXPECT_EQ(OpenDescriptorsOf(path), 0);
    // The result tells whether records were taken from the file anew. The argument tells whether
    // the file stays open afterwards, as the counts after each call show.
    EXPECT_FALSE(store->ReopenFile(false));  // nobody else saved it
    EXPECT_EQ(OpenDescriptorsOf(path), 0);
    EXPECT_FALSE(store->ReopenFile(true));
    EXPECT_EQ(OpenDescriptorsOf(path), 1);  // kept open as asked
    EXPECT_FALSE(store->ReopenFile(false));
    EXPECT_EQ(OpenDescriptorsOf(path), 0);
    {
        booktest::BookFile file;
        ASSERT_TRUE(file.Load(path)) << file.problem;
        ASSERT_EQ(file.records.size(), 1u);
    }

    // Someone else saves the file: reopening takes their records.
    {
        auto other = OpenRecordStore(0x0B, folder.Utf8("shared.pdb"), 0, 0);
        AddRecord(*other, "theirs");
    }
    // This record is added after the other save and never saved itself, so reopening drops it: the
    // records in the file win over changes made here.
    AddRecord(*store, "lost");
    EXPECT_TRUE(store->ReopenFile(false));
    EXPECT_EQ(AllRecords(*store), "mine theirs ");
    // Having taken over the other records, the store can save again without losing "theirs".
    EXPECT_TRUE(store->Save());
    store.reset();
    booktest::BookFile file;
    ASSERT_TRUE(file.Load(path)) << file.problem;
    EXPECT_EQ(file.records.size(), 2u);

    // Without the flag there is nothing to reopen.
    auto plain = OpenRecordStore(0x0B, folder.Utf8("shared.pdb"), 0, 0);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->ReopenFile(true));
    char serial[16] = {};
    int32_t driveKind = -1;
    EXPECT_TRUE(plain->GetVolumeSerial(serial, driveKind));
    // A store in memory has no file and therefore no volume to ask about.
    EXPECT_FALSE(OpenRecordStore(bookdb::kStoreFlagInMemory | 3, core::String(), 0, 0)->GetVolumeSerial(serial, driveKind));
}

TEST(RecordStore, StoreFlagsLieOutsideTheFileFlags) {
    // Bits 0-8 belong to the file's own flag word (access, creation,
    // sharing, delete on close, hidden).
    for (const uint32_t flag : {bookdb::kStoreFlagScratch, bookdb::kStoreFlagCloseAfterUse})
        EXPECT_EQ(flag & 0x1FFu, 0u) << flag;
    // If both were the same bit, asking for one behaviour would switch on the other.
    EXPECT_NE(bookdb::kStoreFlagScratch, bookdb::kStoreFlagCloseAfterUse);
}

}  // namespace
