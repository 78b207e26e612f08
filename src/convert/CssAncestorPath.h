#pragma once
// CssAncestorPath: what descendant selectors ("div.note p") need of the
// cascade. The context of such a selector, the compounds before its
// subject, is interned as a chain: a chain is its last compound and the
// chain before it. While a document is written, the path follows its open
// elements, the ancestors of the element being styled. A chain holds for
// the next element when some open element matches its last compound inside
// an open element for which the chain before it holds, and so on outwards.
// Each element that enters sets the chains it is the outermost to complete
// and clears them when it leaves. So an element costs the chains its own
// compounds end, never a walk over its ancestors, and counts as it was when
// it entered (styling later removes its "class" attribute).
//
// CssSelectorIndex, beside it, files selectors by what they require; the
// cascade finds rule sets and the path finds compounds through it.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace convert {

// An element as selectors see it: its name, its "class" and "id" values
// (lower-cased UTF-8) and its pseudo-class ("link" or empty).
struct CssIdentity {
    std::string name, className, id, pseudoClass;
};

// One compound selector, its parts lower-cased; an empty part matches
// anything.
struct CssCompound {
    std::string element, className, id, pseudoClass;
    bool Matches(const CssIdentity& identity) const;
};

// Whether the class attribute's value is the wanted class or lists it among
// its blank-separated names.
bool CssClassMatches(const std::string& attribute, const std::string& wanted);

// Values filed under what a compound selector requires: its id, else its
// class, else its element name; the rest match any element. The rule sets
// of a sheet and the compounds of its contexts are both found this way.
class CssSelectorIndex {
public:
    void Clear();
    // Files the value; filed twice in a row under one key, it is kept once.
    void Add(const std::string& element, const std::string& className, const std::string& id, uint32_t value);
    // The values that may match an element of that name, "class" value and
    // id (lower-cased), ascending and without repeats. A class is looked up
    // as the whole value and as each of its names.
    void Candidates(const std::string& name, const std::string& className, const std::string& id,
                    std::vector<uint32_t>& out) const;

private:
    std::unordered_map<std::string, std::vector<uint32_t>> byId_, byClass_, byName_;
    std::vector<uint32_t> forAny_;
};

class CssAncestorPath {
public:
    static constexpr int32_t kNoChain = -1;    // a selector without context
    static constexpr int32_t kDeadChain = -2;  // a context past the cap: never holds
    // Distinct chains of one document (and so compounds); the contexts
    // beyond them never hold, so that no element costs more than this many
    // checks.
    static constexpr uint32_t kMaxChains = 1024;

    // Forgets the chains and the path.
    void Clear();
    bool Empty() const { return chains_.empty(); }
    // The chain of the compounds (outermost first): kNoChain for none,
    // kDeadChain once kMaxChains are taken.
    int32_t AddChain(const std::vector<CssCompound>& compounds);
    // Opens an element inside the path's last one; closes the last one
    // (nothing when the path is empty).
    void Enter(const CssIdentity& identity);
    void Leave();
    // Whether the chain holds for an element inside the path's last one.
    bool Holds(int32_t chain) const {
        return chain >= 0 && (uint8_t(holding_[uint32_t(chain) / 8]) >> (uint32_t(chain) % 8) & 1) != 0;
    }
    // Appends the chains that hold, a bit each (chain 0 the lowest bit of
    // the first byte), without trailing zero bytes: the same bytes for two
    // elements exactly when the same contexts hold for them.
    void AppendHoldingChains(std::string& key) const;

private:
    struct Chain {
        int32_t before;     // the chain of the compounds before the last, or kNoChain
        uint32_t compound;  // the last compound
    };
    void Set(uint32_t chain, bool holds);

    std::vector<CssCompound> compounds_;
    std::unordered_map<std::string, uint32_t> compoundIds_;
    CssSelectorIndex compoundIndex_;
    std::vector<Chain> chains_;
    std::unordered_map<uint64_t, uint32_t> chainIds_;
    std::vector<std::vector<uint32_t>> chainsEndingWith_;  // by compound
    std::vector<uint32_t> holdingEndingWith_;              // by compound: how many of those hold
    std::string holding_;                                  // a bit per chain: it holds

    std::vector<uint32_t> path_;       // by open element: where its chains start in completed_
    std::vector<uint32_t> completed_;  // the chains each open element set, outermost first
    std::vector<uint32_t> candidates_;  // scratch
};

}  // namespace convert
