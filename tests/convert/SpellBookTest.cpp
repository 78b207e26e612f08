// A dictionary whose entries ask for "spell", built by the program and read
// back: the named index carries the phonetic blocks and its spell-check
// sub-index, and a coder that uses only those blocks finds headwords from
// misspelled queries, in a Unicode and in a Windows-1252 book.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "BookOutput.h"
#include "bookdb/IndexReader.h"
#include "bookdb/PhoneticCoder.h"
#include "support/RunProgram.h"

namespace {

using bookdbtest::Bytes;
using bookdbtest::ReadEntry;
using bookdbtest::ReadIndex;
using convertbook::BookFolder;
using convertbook::CountOf;
using convertbook::ReadBook;

// Each word becomes one dictionary entry. The expected headwords in the query table of the test
// must be spelled exactly as here, since the lookup returns the key text of the index.
const char* const kHeadwords[] = {"separate", "rhythm", "character", "psychology", "laugh", "necessary"};

std::string DictionaryPage() {
    std::string page = "<html><head><title>Spelling</title></head><body>\n";
    for (const char* word : kHeadwords) {
        // The std::string around the first use of the word makes the whole chain string
        // concatenation; two bare character pointers cannot be added.
        page += "<idx:entry name=\"words\" spell=\"yes\"><idx:orth value=\"" + std::string(word) + "\"/><b>" + word +
                "</b> a word.</idx:entry>\n";
    }
    return page + "</body></html>\n";
}

// The phonetic keys of a query, in the sub-index's key form, as a reading
// device would make them from the written blocks.
std::vector<Bytes> QueryKeys(const ReadIndex& main, const std::string& query) {
    const bookdbtest::BlockCoder coder(main.spl);
    Bytes word(query.begin(), query.end());
    // Queries longer than 15 bytes are cut before coding; shorter ones pass unchanged.
    if (word.size() > 15) word.resize(15);
    std::vector<Bytes> keys;
    // The coder may return several codes for one word. Each gives its own key, and a match on any
    // of them counts as a hit.
    for (const std::string& code : coder.Codes(word)) {
        Bytes key;
        // At most the first four characters of a code enter the key; a shorter code gives a
        // shorter key.
        for (char c : code.substr(0, 4)) {
            // Outside code page 65002 the key holds the code's characters as they are; in it, each
            // character is replaced by its rank in the index.
            if (main.codePage != 65002) {
                key.push_back(uint8_t(c));
                continue;
            }
            // This value stays when the index does not list the character, so the key gets FF FF,
            // or a single FF with one-byte keys.
            uint32_t rank = 0xFFFF;
            for (uint32_t k = 0; k < main.characters.size(); ++k)
                if (main.characters[k] == uint8_t(c)) rank = main.ranks[k];
            // Ranks are written high byte first: 0x0123 becomes 01 23, or just 23 when the index
            // uses one-byte keys.
            if (!main.oneByteKeys) key.push_back(uint8_t(rank >> 8));
            key.push_back(uint8_t(rank));
        }
        keys.push_back(key);
    }
    return keys;
}

TEST(SpellBook, MisspelledQueriesFindTheirHeadwords) {
    for (const std::string option : {"", "-western"}) {
        SCOPED_TRACE(option.empty() ? "UTF-8" : option);
        BookFolder folder;
        folder.Write("spelling.html", DictionaryPage());
        std::vector<std::string> arguments = {"spelling.html"};
        if (!option.empty()) arguments.push_back(option);
        const auto run = testing_support::RunProgram(QP_QUIREPRESS, folder.Book(), arguments);
        EXPECT_LE(run.exitCode, 1) << run.output;
        EXPECT_EQ(CountOf(run.output, "Error("), 0u) << run.output;
        EXPECT_TRUE(folder.Leftovers().empty());
        ReadBook book;
        ASSERT_TRUE(book.Load(folder.Book("spelling.ruxa"))) << book.problem;

        // The named index "words" and its sub-index.
        const auto& records = book.file.records;
        ReadIndex main;
        uint32_t primary = 0;
        // Record 0 and the text records after it are skipped: with 5 text records the scan starts
        // at record 6.
        for (uint32_t r = book.zero.textRecordCount + 1; r < records.size(); ++r) {
            const Bytes& p = records[r];
            // The size test must come first, because it keeps the reads of bytes 0-3 and 12-15
            // inside the record.
            if (p.size() < 192 || std::string(p.begin(), p.begin() + 4) != "INDX" || bookdbtest::Read32(p, 12) != 0)
                continue;
            ReadIndex x = bookdbtest::ReadIndexRecords(records, r);
            if (x.error.empty() && x.name == "words") main = x, primary = r;
        }
        // If no record matched, the name is still empty and the test stops here, before the
        // sub-index is read with a meaningless primary record.
        ASSERT_EQ(main.name, "words");
        EXPECT_EQ(main.codePage, option.empty() ? 65002u : 1252u);
        ASSERT_NE(main.splOffsets[2], 0u);
        const ReadIndex sub = bookdbtest::ReadSpellIndexRecords(records, primary, main);
        ASSERT_EQ(sub.error, "");
        const std::vector<ReadEntry> mainEntries = main.AllEntries(), subEntries = sub.AllEntries();

        auto lookup = [&](const std::string& query) {
            std::set<std::string> found;
            for (const Bytes& key : QueryKeys(main, query))
                for (const ReadEntry& e : subEntries)
                    if (e.key == key && e.tags.count(38))
                        for (uint32_t p : e.tags.at(38)) found.insert(main.KeyText(mainEntries.at(p).key));
            return found;
        };
        const std::pair<const char*, const char*> queries[] = {{"seperate", "separate"},   {"rythm", "rhythm"},
                                                               {"caracter", "character"}, {"sychology", "psychology"},
                                                               {"laff", "laugh"},         {"necesary", "necessary"}};
        // Other headwords may be found as well; only the expected one is required.
        for (const auto& [query, headword] : queries) EXPECT_TRUE(lookup(query).count(headword)) << query;
        // A lookup that matched everything would pass the checks above but fail this one.
        EXPECT_TRUE(lookup("banana").empty());
    }
}

}  // namespace
