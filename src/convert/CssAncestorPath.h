#pragma once
// CssAncestorPath: what descendant selectors ("div.note p") and child
// selectors ("nav > ol") need of the cascade. The context of such a
// selector, the compounds before its subject, is interned as a chain: a
// chain is its last compound, the chain before it, and whether the two
// stand as child and parent or as descendant and ancestor. While a document
// is written, the path follows its open elements, the ancestors of the
// element being styled. An element completes a chain when it matches the
// chain's last compound and the chain before it holds: completed by an
// element outside it, or by its parent for a child link.
//
// A chain holds for the next element when an open element completed it.
// Each element that enters sets the chains it is the outermost to complete
// and clears them when it leaves. So an element costs the chains its own
// compounds end, never a walk over its ancestors, and counts as it was when
// it entered (styling later removes its "class" attribute). A chain that a
// child link or a child selector reads is also kept for the innermost open
// element alone: the chains each open element completed of those are
// stacked, so that the parent's come back when a child leaves.
//
// CssSelectorIndex, beside it, files selectors by what they require; the
// cascade finds rule sets and the path finds compounds through it.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace convert {

// An element as selectors see it: its name, its "class" and "id" values
// (lower-cased UTF-8) and its pseudo-class ("link" or empty).
struct CssIdentity {
    std::string name, className, id, pseudoClass;
};

// The names of an element's "class" value, for matching many selectors
// against one element. Whether the value is the wanted class or lists it
// among its blank-separated names; a wanted value of several classes
// ("note.wide" from ".note.wide") needs each of them among the names. A long
// value is split and sorted once, at the first match, by a hash of each name
// and then the name (mostly integers to compare), so that an element of N
// classes and the N rules that name them cost O(N log N), not a walk over
// the value for each rule.
class CssClassList {
public:
    // Keeps a reference: the value must outlive the list.
    explicit CssClassList(const std::string& attribute) : attribute_(attribute) {}
    bool Matches(std::string_view wanted) const;

private:
    bool Lists(std::string_view name) const;

    const std::string& attribute_;
    mutable std::vector<std::pair<uint64_t, std::string_view>> sorted_;
    mutable bool split_ = false;
};

// One compound selector, its parts lower-cased; an empty part matches
// anything.
struct CssCompound {
    std::string element, className, id, pseudoClass;
    bool Matches(const CssIdentity& identity, const CssClassList& classes) const;
};

// Values filed under what a compound selector requires: its id, else its
// (first) class, else its element name; the rest match any element. The
// rule sets of a sheet and the compounds of its contexts are both found this
// way. Values are filed by a hash of their key alone, a few words each: a
// value whose key only shares the hash is a candidate too, which the caller
// rejects when it checks the selector itself.
class CssSelectorIndex {
public:
    void Clear();
    // Room for this many values, so that a large sheet's index is not
    // copied as it grows.
    void Reserve(size_t count) { entries_.reserve(count); }
    // Files the value; filed twice in a row under one key, it is kept once.
    void Add(std::string_view element, std::string_view className, std::string_view id, uint32_t value);
    // The values that may match an element of that name, "class" value and
    // id (lower-cased), ascending and without repeats: all those filed
    // under its name, its id, its whole class value or one of its names,
    // and perhaps others.
    void Candidates(std::string_view name, std::string_view className, std::string_view id,
                    std::vector<uint32_t>& out) const;

private:
    enum KeyKind : uint8_t { kById, kByClass, kByName };
    static uint32_t Hash(KeyKind kind, std::string_view key);
    // Sorts the entries added since the last sort.
    void Sort() const;
    // Appends the values filed under the key's hash to out.
    void AddValues(KeyKind kind, std::string_view key, std::vector<uint32_t>& out) const;

    struct Entry {
        uint32_t hash;  // the low half of Hash
        uint32_t value;
        bool operator<(const Entry& other) const {
            return hash != other.hash ? hash < other.hash : value < other.value;
        }
    };
    mutable std::vector<Entry> entries_;  // by hash once sorted
    mutable bool sorted_ = true;
    std::vector<uint32_t> forAny_;
};

// One compound of a context and how it stands to the compound before it.
struct CssContextStep {
    CssCompound compound;
    bool child = false;  // its element is the child of the one before, not any descendant
};

class CssAncestorPath {
public:
    static constexpr int32_t kNoChain = -1;    // a selector without context
    static constexpr int32_t kDeadChain = -2;  // a context past the cap: never holds
    // Distinct chains of one document (and so compounds); the contexts
    // beyond them never hold, so that no element costs more than this many
    // checks.
    static constexpr uint32_t kMaxChains = 1024;
    // Completions stacked for child links along the open path; past them
    // none is kept, and the child links after those that were not do not
    // hold. An element completes at most kMaxChains: nesting must be deep
    // and the sheet built for it before the cap is reached.
    static constexpr uint32_t kMaxStacked = 1u << 20;

    // Forgets the chains and the path.
    void Clear();
    bool Empty() const { return chains_.empty(); }
    // The chain of the steps (outermost first; the first step's link is not
    // read): kNoChain for none, kDeadChain once kMaxChains are taken. A
    // chain that a child selector's subject reads is added with
    // `subjectIsChild`.
    int32_t AddChain(const std::vector<CssContextStep>& steps, bool subjectIsChild);
    // Opens an element inside the path's last one; closes the last one
    // (nothing when the path is empty).
    void Enter(const CssIdentity& identity);
    void Leave();
    // Whether the chain holds for an element inside the path's last one.
    bool Holds(int32_t chain) const { return chain >= 0 && Bit(holding_, uint32_t(chain)); }
    // Whether the path's last element completed the chain, one added for a
    // child selector's subject: it holds for the children of that element.
    bool HoldsForChild(int32_t chain) const { return chain >= 0 && Bit(byLast_, uint32_t(chain)); }
    // Appends the chains that hold and those the last element completed,
    // a bit each (chain 0 the lowest bit of the first byte): the same bytes
    // for two elements exactly when the same contexts hold for them.
    void AppendHoldingChains(std::string& key) const;

private:
    struct Chain {
        int32_t before;     // the chain of the compounds before the last, or kNoChain
        uint32_t compound;  // the last compound
        bool child;         // the last compound's element is the child of the one completing `before`
    };
    struct OpenElement {
        uint32_t completed;  // where its chains start in completed_
        uint32_t stacked;    // where its completions start in stacked_
    };
    static bool Bit(const std::string& bits, uint32_t chain) {
        return (uint8_t(bits[chain / 8]) >> (chain % 8) & 1) != 0;
    }
    static void SetBit(std::string& bits, uint32_t chain, bool on);
    void Set(uint32_t chain, bool holds);
    // Sets or clears the byLast_ bits of stacked_[begin, end).
    void MarkStacked(uint32_t begin, uint32_t end, bool on);

    std::vector<CssCompound> compounds_;
    std::unordered_map<std::string, uint32_t> compoundIds_;
    CssSelectorIndex compoundIndex_;
    std::vector<Chain> chains_;
    std::unordered_map<uint64_t, uint32_t> chainIds_;
    // By compound: the chains of a descendant link (or none) ending in it,
    // how many of those hold and how many a child reads; whether a child
    // link ends in it; scratch: the element matches it.
    std::vector<std::vector<uint32_t>> descendantsEndingWith_;
    std::vector<uint32_t> holdingEndingWith_;
    std::vector<uint32_t> readByChildEndingWith_;
    std::vector<bool> endsChildLink_;
    std::vector<bool> matched_;
    // By chain: a child link or subject reads it; the chains that add a
    // child link to it.
    std::vector<bool> readByChild_;
    std::vector<std::vector<uint32_t>> childLinksAfter_;
    std::string holding_;  // a bit per chain: it holds
    std::string byLast_;   // a bit per chain: the last element completed it

    std::vector<OpenElement> path_;
    std::vector<uint32_t> completed_;    // the chains each open element set, outermost first
    std::vector<uint32_t> stacked_;      // the chains read by a child that each open element completed
    std::vector<uint32_t> candidates_;   // scratch
    std::vector<uint32_t> matchedList_;  // scratch: the compounds set in matched_
};

}  // namespace convert
