#pragma once
// Inflection rules: how the reader gets from an inflected word to its
// headword. Two markup styles feed one rule index (type 2):
//   old style ("infl=" lists): the endings after the common prefix of form
//   and headword become a suffix rule (inflected ending -> headword ending);
//   new style (<idx:infl> groups): each form becomes an edit rule, a byte
//   script that rewrites the form into the headword, and each group of
//   (rule, value) pairs becomes an entry of the rule index that the
//   headword's entry links to (tag 42, resolved by the IndexSet).
// InflectionTable collects both while the book is converted and compiles
// them into its rule index at the start of the index phase.
//
// Edit rule bytes, read from the end of the form backwards:
//   1 + chars   prefix of the form the headword lacks
//   4 + chars   prefix of the headword the form lacks
//   2 + chars   form characters to drop, last first
//   3 + chars   headword characters to put in, last first
//   11-18       keep 1 to 8 characters

#include <cstdint>
#include <string>
#include <vector>

#include "bookdb/IndexBuilder.h"
#include "core/ReportStatus.h"
#include "core/StringDictionary.h"

namespace bookdb {

// The edit operations from form to headword, computed from the ends of both
// words backwards, one per step, last character first: "." keep, "x"
// replace a form character by a headword character, "+" a form character
// only, "-" a headword character only.
std::string EditScript(const uint8_t* headword, uint32_t m, const uint8_t* form, uint32_t n);
// The edit rule that turns the form into the headword.
std::vector<uint8_t> EncodeInflectionRule(const uint8_t* headword, uint32_t m, const uint8_t* form, uint32_t n);

// The decimal digits of value, most significant first (1 to 10 of them);
// 0, nothing written, when room is smaller.
uint32_t WriteDecimal(uint32_t value, uint8_t* out, uint32_t room);
// The number that n digits written by WriteDecimal spell.
uint32_t ParseDecimal(uint32_t n, const uint8_t* digits);

class InflectionTable : public core::StringDictionary {
public:
    explicit InflectionTable(int32_t codePage);
    ~InflectionTable() override;

    core::ReportStatus& Status() { return status_; }
    IndexBuilder& RuleIndex() { return ruleIndex_; }
    const IndexBuilder& RuleIndex() const { return ruleIndex_; }
    bool OldRulesCompiled() const { return oldCompiled_; }
    bool NewRulesCompiled() const { return newCompiled_; }
    // Whether any suffix rule or rule group was stored.
    bool HasGroups() const { return NodeCount() > 0; }
    // A rule-index entry's use count; -1 for entries that are no edit rule.
    int32_t UseCount(int32_t ruleEntry) const;

    // Old style: stores the suffix rule of a form and its headword (number
    // -1 for none). stored tells whether a rule was kept; true on failure.
    bool AddSuffixRule(const uint8_t* headword, uint32_t headwordLength, const uint8_t* form, uint32_t formLength,
                       bool& stored, int32_t number);
    // Old style with several candidate headwords: the one sharing the
    // longest prefix with the form (the first on ties, and when none shares
    // a character).
    bool AddSuffixRuleForClosestBase(const std::vector<const uint8_t*>& candidates,
                                     const std::vector<uint32_t>& lengths, const uint8_t* form, uint32_t formLength,
                                     bool& stored, int32_t number);
    // New style: the rule entry of the edit rule from form to headword, or -1.
    int32_t AddEditRule(const uint8_t* headword, uint32_t headwordLength, const uint8_t* form, uint32_t formLength);
    // Inserts rule bytes as a rule-index key and counts its use; -1 (warning
    // 111) for 256 bytes or more.
    int32_t AddRule(const uint8_t* rule, uint32_t length);
    // Files a group of (rule entry, value) pairs for an entry of a named
    // index; equal groups share a node. The node, or -1 (warning 111 past
    // 1020 bytes, error 254 when the list cannot grow).
    int32_t AddRuleGroup(const std::vector<uint32_t>& rules, const std::vector<uint32_t>& values,
                         int32_t namedIndex, int32_t entry);

    // Run once each by the index phase; a second call fails at once.
    bool CompileOldRules();
    // namedIndexes[i] is named index i; groups add tag 42 to their entries.
    bool CompileNewRules(const std::vector<IndexBuilder*>& namedIndexes);
    // The rule index's records, only when both compilations ran; else -1.
    int32_t WriteRecords(IndexRecordSink& sink);

private:
    struct GroupUse {
        int32_t namedIndex;
        int32_t entry;
        int32_t node;
    };
    bool StoreSuffixRule(const uint8_t* headword, uint32_t m, const uint8_t* form, uint32_t n, bool& stored,
                         int32_t number);
    // Cuts a text to 255 bytes (warning 112) and decodes it into out.
    void DecodeText(const uint8_t* text, uint32_t length, std::vector<uint8_t>& out);
    void TrackUseCounts();

    core::ReportStatus status_;
    bool oldCompiled_ = false;
    bool newCompiled_ = false;
    IndexBuilder ruleIndex_;
    std::vector<GroupUse> groups_;
    std::vector<int32_t> useCounts_;
};

}  // namespace bookdb
