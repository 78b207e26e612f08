// The drug-table readers: small definitions and interactions documents of
// our own, through the readers and the index phase, read back.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "IndexReader.h"
#include "bookdb/DrugTables.h"
#include "bookdb/IndexSet.h"
#include "core/String.h"
#include "core/TextScanner.h"
#include "markup/XmlParser.h"

namespace bookdb {
namespace {

using bookdbtest::ReadEntry;
using bookdbtest::ReadIndex;

// The index calls take a key as uint8_t bytes with its length beside it, so each literal comes
// with a count that leaves out the terminator, as in U("drugs"), 5.
const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Three classes on one drug; the same drug in a second row; upper-case
// element names; a "Name" outside a row; an attribute before the text.
const char16_t kDefinitions[] =
    u"<drugs>"
    u"<id_Specialite><Name>Aspirin</Name><ClassName>NSAID</ClassName><ClassName>Salicylate</ClassName>"
    u"<ClassName>Antiplatelet</ClassName></id_Specialite>"
    u"<id_Specialite><Name>Aspirin</Name><ClassName>Analgesic</ClassName></id_Specialite>"
    u"<ID_SPECIALITE><NAME lang='la'>Warfarin</NAME><classname>Anticoagulant</classname></ID_SPECIALITE>"
    u"<other><Name>Stray</Name></other>"
    u"</drugs>";

// A description in pieces (text, element, text); a row without "desc"
// whose second class was never defined; a row without "class2"; a row of
// two undefined classes; a second "class1" that is ignored.
const char16_t kInteractions[] =
    u"<table>"
    u"<interaction><class1>Anticoagulant</class1><class2>NSAID</class2>"
    u"<desc>Bleeding <b>risk</b> rises \u00e9.</desc></interaction>"
    u"<interaction><class1>Antiplatelet</class1><class2>Antacid</class2></interaction>"
    u"<interaction><class1>Salicylate</class1></interaction>"
    u"<interaction><class1>Opioid</class1><class1>Ignored</class1><class2>Sedative</class2>"
    u"<desc>Sleepiness.</desc></interaction>"
    u"</table>";

// The scanner is gone when this returns, so the readers work from what the document holds. Each
// text in these tests gets a new document.
void Parse(markup::XmlParser& document, const char16_t* text) {
    core::TextScanner scanner(text);
    document.BeginParse(0);
    document.Parse(scanner);
}

// The values point into `entries`, so that vector must outlive the map and must not grow. A key
// that occurs twice keeps its last entry, so the map's size counts distinct keys.
std::map<std::string, const ReadEntry*> ByKey(const ReadIndex& x, const std::vector<ReadEntry>& entries) {
    std::map<std::string, const ReadEntry*> map;
    for (const ReadEntry& e : entries) map[x.KeyText(e.key)] = &e;
    return map;
}

// Link tags hold an entry's place in its index, so the tests turn a name into that place before
// comparing. A missing name gives 0xFFFFFFFF, which no real link equals.
uint32_t Position(const ReadIndex& x, const std::vector<ReadEntry>& entries, const std::string& key) {
    for (uint32_t i = 0; i < entries.size(); ++i)
        if (x.KeyText(entries[i].key) == key) return i;
    return 0xFFFFFFFF;
}

// Build has to return void for its ASSERT lines, so its results come back through this struct.
// `numbers` tells where in `list` the records of each table begin, and a "failed" flag that is
// true means the step was refused.
struct Built {
    IndexRecordList list;
    IndexRecordNumbers numbers;
    core::ReportStatus status;
    bool definitionsFailed = false, interactionsFailed = false, buildFailed = false;
};

// mode 0: tables of their own; 1: definitions merged into a named index,
// interactions into a key index.
void Build(IndexSet& set, int mode, Built& b) {
    // In this mode both indexes must exist before the medical tables are set up, because the
    // tables are then merged into them by name.
    if (mode == 1) {
        ASSERT_GE(set.GetOrAddIndex(U("drugs"), 5), 0);
        int32_t tag = -1;
        ASSERT_GE(set.GetOrAddKeyIndex(U("classes"), 7, 0, tag), 0);
    }
    // The number after each name picks where that table lives: 0 for a table of its own, 1 for a
    // named index, 2 for a key index. Like the readers and BuildIndexes, this call returns false
    // on success, while the GetOrAdd calls return a number that is negative on failure.
    ASSERT_FALSE(set.SetUpMedicalTables(U("drugs"), 5, mode == 1 ? 1 : 0, U("classes"), 7, mode == 1 ? 2 : 0,
                                        set.CodePage()));
    markup::XmlParser document;
    Parse(document, kDefinitions);
    EXPECT_EQ(set.DrugDefinitionsMerged(), mode == 1);
    EXPECT_EQ(set.DrugInteractionsMerged(), mode == 1);
    // Definitions are read before interactions because their class names go into the interactions
    // table. Only Antacid, Opioid and Sedative are then new to the second reader, which warns
    // about undefined classes.
    b.definitionsFailed = AddDrugDefinitions(b.status, document, *set.DrugDefinitions(), *set.DrugInteractions(),
                                             set.DrugDefinitionsMerged(), set.DrugInteractionsMerged());
    markup::XmlParser interactions;
    Parse(interactions, kInteractions);
    b.interactionsFailed = AddDrugInteractions(b.status, interactions, *set.DrugInteractions(), *set.MedicalIndex());
    // The index phase comes last, since it writes the records from what both readers left in the
    // set.
    b.buildFailed = set.BuildIndexes(b.list, core::String(), core::String(), b.numbers);
}

TEST(DrugTables, DefinitionsInteractionsAndDescriptionsReadBack) {
    for (int32_t codePage : {1252, 65001}) {
        for (int mode : {0, 1}) {
            SCOPED_TRACE(std::to_string(codePage) + " mode " + std::to_string(mode));
            IndexSet set(codePage, 9);
            Built b;
            Build(set, mode, b);
            EXPECT_FALSE(b.definitionsFailed);
            EXPECT_FALSE(b.interactionsFailed);
            ASSERT_FALSE(b.buildFailed);
            EXPECT_EQ(b.status.lastWarning, 125);  // undefined classes of the interactions table
            // The numbers are checked for being negative before the casts below, which would turn
            // -1 into a huge record number.
            ASSERT_GE(b.numbers.drugDefinitions, 0);
            ASSERT_GE(b.numbers.drugInteractions, 0);
            ASSERT_GE(b.numbers.medical, 0);

            const ReadIndex defs = bookdbtest::ReadIndexRecords(b.list.Records(), uint32_t(b.numbers.drugDefinitions));
            const ReadIndex classes =
                bookdbtest::ReadIndexRecords(b.list.Records(), uint32_t(b.numbers.drugInteractions));
            const ReadIndex medical = bookdbtest::ReadIndexRecords(b.list.Records(), uint32_t(b.numbers.medical));
            // The three error texts are joined so that one check covers all the indexes: the sum
            // is empty only if each of them is.
            ASSERT_EQ(defs.error + classes.error + medical.error, "");
            EXPECT_EQ(medical.type, 3u);

            const std::vector<ReadEntry> d = defs.AllEntries(), c = classes.AllEntries(), m = medical.AllEntries();
            const auto drugs = ByKey(defs, d);
            // The two Aspirin rows make one entry and the upper-case row makes the other. "Stray"
            // adds none, as its "Name" is not inside a drug row.
            ASSERT_EQ(drugs.size(), 2u);
            ASSERT_TRUE(drugs.count("Aspirin") && drugs.count("Warfarin"));
            // Five of the eight classes come from the definitions, and three are named by the
            // interactions alone. Only the number is compared here; the names are looked up one by
            // one below, where a missing one fails.
            const std::vector<std::string> classNames = {"Analgesic", "Antacid",  "Anticoagulant", "Antiplatelet",
                                                         "NSAID",     "Opioid",   "Salicylate",    "Sedative"};
            ASSERT_EQ(c.size(), classNames.size());
            auto pos = [&](const std::string& key) { return Position(classes, c, key); };
            // Tag 40 keeps the classes in document order, not sorted: the three of the first row,
            // then Analgesic from the second row of the same drug.
            EXPECT_EQ(drugs.at("Aspirin")->tags.at(40),
                      (std::vector<uint32_t>{pos("NSAID"), pos("Salicylate"), pos("Antiplatelet"), pos("Analgesic")}));
            EXPECT_EQ(drugs.at("Warfarin")->tags.at(40), std::vector<uint32_t>{pos("Anticoagulant")});

            // The descriptions: all the text of "desc", an empty one for the
            // row without it.
            const std::string bleeding = codePage == 1252 ? "Bleeding risk rises \xE9." : "Bleeding risk rises \xC3\xA9.";
            std::vector<std::string> texts;
            for (const ReadEntry& e : m) texts.emplace_back(e.key.begin(), e.key.end());
            // The order counts as well as the content, because tag 37 below refers to these texts
            // by place: 0 is the empty one, 1 the bleeding text, 2 "Sleepiness."
            EXPECT_EQ(texts, (std::vector<std::string>{"", bleeding, "Sleepiness."}));

            const auto byClass = ByKey(classes, c);
            const ReadEntry& anticoagulant = *byClass.at("Anticoagulant");
            // Under the "class1" entry, tag 23 holds the place of the other class and tag 37 the
            // place of the description.
            EXPECT_EQ(anticoagulant.tags.at(23), std::vector<uint32_t>{pos("NSAID")});
            EXPECT_EQ(anticoagulant.tags.at(37), std::vector<uint32_t>{1});
            EXPECT_EQ(byClass.at("Antiplatelet")->tags.at(23), std::vector<uint32_t>{pos("Antacid")});
            EXPECT_EQ(byClass.at("Antiplatelet")->tags.at(37), std::vector<uint32_t>{0});
            EXPECT_EQ(byClass.at("Opioid")->tags.at(23), std::vector<uint32_t>{pos("Sedative")});
            EXPECT_EQ(byClass.at("Opioid")->tags.at(37), std::vector<uint32_t>{2});
            // The row without "class2" leaves neither link. The entry itself is there because the
            // definitions named Salicylate.
            EXPECT_EQ(byClass.at("Salicylate")->tags.count(23), 0u);
            EXPECT_EQ(byClass.at("Salicylate")->tags.count(37), 0u);
            EXPECT_EQ(byClass.count("Ignored"), 0u);
        }
    }
}

TEST(DrugTables, WarningsForEntriesMissingFromExistingTables) {
    IndexSet set(1252, 9);
    // Only the drug index exists beforehand, and it is still empty, so every drug read below is
    // new to it.
    ASSERT_GE(set.GetOrAddIndex(U("drugs"), 5), 0);
    ASSERT_FALSE(set.SetUpMedicalTables(U("drugs"), 5, 1, U("classes"), 7, 0, 1252));
    markup::XmlParser document;
    Parse(document, kDefinitions);
    core::ReportStatus status;
    // The last two arguments say whether drugs and classes are merged into existing tables, and
    // only a merged table is checked for missing entries.
    EXPECT_FALSE(AddDrugDefinitions(status, document, *set.DrugDefinitions(), *set.DrugInteractions(), true, false));
    EXPECT_EQ(status.lastWarning, 124);  // the drugs are new to the existing table; the classes are not checked
    // A new status keeps the 124 above from being taken for a warning of the second run.
    core::ReportStatus quiet;
    markup::XmlParser again;
    Parse(again, u"<x><id_Specialite><Name>Aspirin</Name><ClassName>NSAID</ClassName></id_Specialite></x>");
    // Both checks are on this time, but the first run has already added Aspirin and NSAID.
    EXPECT_FALSE(AddDrugDefinitions(quiet, again, *set.DrugDefinitions(), *set.DrugInteractions(), true, true));
    EXPECT_EQ(quiet.lastWarning, 0);  // both already there
}

TEST(DrugTables, OversizedDescriptionIsCutOnACharacterBoundary) {
    IndexSet set(65001, 9);
    ASSERT_FALSE(set.SetUpMedicalTables(U("d"), 1, 0, U("c"), 1, 0, 65001));
    std::u16string text = u"<t><interaction><class1>A</class1><class2>B</class2><desc>";
    text += std::u16string(64501, u'x') + u"\u00e9\u00e9" + u"</desc></interaction></t>";
    markup::XmlParser document;
    Parse(document, text.c_str());
    core::ReportStatus status;
    // Too long a description is shortened with a warning; the reader still succeeds.
    EXPECT_FALSE(AddDrugInteractions(status, document, *set.DrugInteractions(), *set.MedicalIndex()));
    EXPECT_EQ(status.lastWarning, 114);
    uint32_t length = 0;
    set.MedicalIndex()->GetKey(0, length);
    EXPECT_EQ(length, 64501u);  // the two-byte é at 64501 would pass 64502
}

TEST(DrugTables, ReusedLinkTagIsRefused) {
    // Definitions merged into a named index whose entries link inflections
    // (tag 40) before the reader runs.
    {
        IndexSet set(1252, 9);
        const int32_t named = set.GetOrAddIndex(U("drugs"), 5);
        int32_t entry = -1;
        ASSERT_FALSE(set.Index(named)->InsertKey(false, nullptr, 0, &entry, 3, U("run")));
        const uint32_t rule = 0;
        // This gives tag 40 another meaning in the index before the reader needs it for class
        // links.
        ASSERT_FALSE(set.Index(named)->SetTagValue(entry, &rule, TagCode(40, 1)));
        ASSERT_FALSE(set.SetUpMedicalTables(U("drugs"), 5, 1, U("classes"), 7, 0, 1252));
        markup::XmlParser document;
        Parse(document, kDefinitions);
        core::ReportStatus status;
        // Setting up the tables went through, so it is the reader that meets the clash and fails.
        EXPECT_TRUE(AddDrugDefinitions(status, document, *set.DrugDefinitions(), *set.DrugInteractions(), true, false));
        EXPECT_EQ(status.lastError, 212);
    }
    // Interactions merged into a key index whose entries gain key links
    // (tag 37) after the reader ran: the index phase refuses.
    {
        IndexSet set(1252, 9);
        const int32_t named = set.GetOrAddIndex(U("words"), 5);
        int32_t tag = -1;
        const int32_t key = set.GetOrAddKeyIndex(U("classes"), 7, named, tag);
        // The second half rests on this number: key links must get the same tag that the
        // interactions use for descriptions.
        ASSERT_EQ(TagNumber(uint32_t(tag)), 37u);
        ASSERT_FALSE(set.SetUpMedicalTables(U("drugs"), 5, 0, U("classes"), 7, 2, 1252));
        markup::XmlParser document;
        Parse(document, kInteractions);
        core::ReportStatus status;
        // No entry has a key link yet, so the reader finds nothing to refuse.
        EXPECT_FALSE(AddDrugInteractions(status, document, *set.DrugInteractions(), *set.MedicalIndex()));
        int32_t wordEntry = -1, classEntry = -1;
        ASSERT_FALSE(set.Index(named)->InsertKey(false, nullptr, 0, &wordEntry, 4, U("word")));
        ASSERT_FALSE(set.KeyIndex(key)->InsertKey(false, nullptr, 0, &classEntry, 5, U("NSAID")));
        const uint32_t target = uint32_t(wordEntry);
        // Now tag 37 has two meanings in one index: a place among the descriptions and, here, an
        // entry of "words".
        ASSERT_FALSE(set.KeyIndex(key)->SetTagValue(classEntry, &target, uint32_t(tag)));
        IndexRecordList list;
        IndexRecordNumbers numbers;
        EXPECT_TRUE(set.BuildIndexes(list, core::String(), core::String(), numbers));
        // BuildIndexes takes no status argument, so its error is read from the set's own.
        EXPECT_EQ(set.Status().lastError, 212);
    }
}

}  // namespace
}  // namespace bookdb
