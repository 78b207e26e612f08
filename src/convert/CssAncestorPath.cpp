/*
 * Works out which selector contexts hold around the element being styled, without walking its
 * ancestors. AddChain turns each context into numbered chains and files their compounds in a
 * CssSelectorIndex. Enter asks that index for candidates, confirms them with CssCompound::Matches
 * over one CssClassList, and records the completed chains in two stacks, completed_ and stacked_,
 * mirrored as bits in holding_ and byLast_. Leave uses the stacks to undo exactly what the
 * matching Enter did, so the two calls must pair up like tags. A chain added while elements are
 * open does not hold on their account, so contexts belong in place before the first Enter.
 */
#include "convert/CssAncestorPath.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace convert {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether one of the attribute's blank-separated names is `name`.
bool ListsName(const std::string& attribute, std::string_view name) {
    size_t i = 0;
    while (i < attribute.size()) {
        while (i < attribute.size() && IsBlank(attribute[i])) ++i;
        const size_t start = i;
        while (i < attribute.size() && !IsBlank(attribute[i])) ++i;
        // Comparing the length first keeps "note" from matching the listed name "notebook".
        if (i - start == name.size() && attribute.compare(start, i - start, name) == 0) return true;
    }
    return false;
}

// Below this length a walk over the value costs less than sorting its names.
constexpr size_t kSortedClassesFrom = 64;

}  // namespace

bool CssClassList::Lists(std::string_view name) const {
    if (attribute_.size() < kSortedClassesFrom) return ListsName(attribute_, name);
    if (!split_) {
        split_ = true;
        for (size_t i = 0; i < attribute_.size();) {
            while (i < attribute_.size() && IsBlank(attribute_[i])) ++i;
            const size_t start = i;
            while (i < attribute_.size() && !IsBlank(attribute_[i])) ++i;
            if (i > start) {
                // The names are views into attribute_, so the value must stay unchanged, not just
                // alive, once the list has been split.
                const std::string_view listed = std::string_view(attribute_).substr(start, i - start);
                sorted_.emplace_back(std::hash<std::string_view>()(listed), listed);
            }
        }
        std::sort(sorted_.begin(), sorted_.end());
    }
    // Pairs compare by hash and then by text, so two names that share a hash are still told apart.
    const std::pair<uint64_t, std::string_view> wanted(std::hash<std::string_view>()(name), name);
    const auto found = std::lower_bound(sorted_.begin(), sorted_.end(), wanted);
    return found != sorted_.end() && *found == wanted;
}

bool CssClassList::Matches(std::string_view wanted) const {
    const size_t dot = wanted.find('.');
    // The comparison with the whole value lets a wanted class that contains a blank match, which
    // no single listed name could.
    if (dot == std::string::npos) return attribute_ == wanted || Lists(wanted);
    // Several classes, each to be listed; an empty one (".a..b", ".a.")
    // names none and matches nothing.
    for (size_t start = 0, end = dot;; start = end + 1, end = wanted.find('.', start)) {
        // For "note.wide" the first pass takes 0 to 4, "note"; the second starts at 5, finds no
        // further dot, takes "wide" and ends the loop.
        const std::string_view name = wanted.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (name.empty() || !Lists(name)) return false;
        if (end == std::string::npos) return true;
    }
}

// The class test reads only `classes`, so the list must have been built from the same element's
// className.
bool CssCompound::Matches(const CssIdentity& e, const CssClassList& classes) const {
    return (element.empty() || element == e.name) && (className.empty() || classes.Matches(className)) &&
           (id.empty() || id == e.id) && (pseudoClass.empty() || pseudoClass == e.pseudoClass);
}

void CssSelectorIndex::Clear() { *this = CssSelectorIndex(); }

uint32_t CssSelectorIndex::Hash(KeyKind kind, std::string_view key) {
    // The kinds are 0, 1 and 2, so one text used as an id, a class and an element name gets three
    // different hashes.
    return uint32_t(std::hash<std::string_view>()(key) * 3 + kind);
}

void CssSelectorIndex::Add(std::string_view element, std::string_view className, std::string_view id,
                           uint32_t value) {
    // Of several classes the first is the key: an element lists it when it
    // lists them all.
    const KeyKind kind = !id.empty() ? kById : !className.empty() ? kByClass : kByName;
    // "note.wide" is filed under "note"; with no dot, find gives npos and substr keeps the whole
    // name.
    const std::string_view key = kind == kById      ? id
                                 : kind == kByClass ? className.substr(0, className.find('.'))
                                                    : element;
    if (kind == kByName && key.empty()) {
        if (forAny_.empty() || forAny_.back() != value) forAny_.push_back(value);
        return;
    }
    const Entry entry{Hash(kind, key), value};
    if (!entries_.empty() && entries_.back().hash == entry.hash && entries_.back().value == value) return;
    // While sorted_ stays true the entries strictly ascend, so they hold no repeats either; the
    // first entry out of order leaves both jobs to Sort.
    if (!entries_.empty() && entry < entries_.back()) sorted_ = false;
    entries_.push_back(entry);
}

void CssSelectorIndex::Sort() const {
    if (sorted_) return;
    std::sort(entries_.begin(), entries_.end());
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.hash == b.hash && a.value == b.value; }),
                   entries_.end());
    sorted_ = true;
}

void CssSelectorIndex::AddValues(KeyKind kind, std::string_view key, std::vector<uint32_t>& out) const {
    const uint32_t hash = Hash(kind, key);
    // Value 0 is the lowest possible, so the search lands on the first entry with this hash. The
    // entries must be sorted by now, which Candidates sees to.
    auto at = std::lower_bound(entries_.begin(), entries_.end(), Entry{hash, 0});
    for (; at != entries_.end() && at->hash == hash; ++at) out.push_back(at->value);
}

void CssSelectorIndex::Candidates(std::string_view name, std::string_view className, std::string_view id,
                                  std::vector<uint32_t>& out) const {
    Sort();
    out.assign(forAny_.begin(), forAny_.end());
    AddValues(kByName, name, out);
    if (!id.empty()) AddValues(kById, id, out);
    if (!className.empty()) {
        size_t i = 0, names = 0;
        while (i < className.size()) {
            while (i < className.size() && IsBlank(className[i])) ++i;
            const size_t start = i;
            while (i < className.size() && !IsBlank(className[i])) ++i;
            if (i > start) {
                AddValues(kByClass, className.substr(start, i - start), out);
                ++names;
            }
        }
        // Matches also accepts a class equal to the whole value, so that value is a key too: "note
        // wide" looks up "note", "wide" and "note wide". A single name without blanks around it is
        // the whole value and was looked up above.
        if (names != 1 || IsBlank(className.front()) || IsBlank(className.back())) AddValues(kByClass, className, out);
    }
    // One value can arrive through several keys or a shared hash, hence the removal of repeats.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

void CssAncestorPath::Clear() { *this = CssAncestorPath(); }

// Walks the steps from the outermost, reusing each known chain, so contexts with the same
// beginning share its chains. When the cap is hit midway, the chains already added for the earlier
// steps remain.
int32_t CssAncestorPath::AddChain(const std::vector<CssContextStep>& steps, bool subjectIsChild) {
    // A chain read by a child link or subject is kept for the last element too.
    auto markReadByChild = [this](int32_t chain) {
        if (chain < 0 || readByChild_[uint32_t(chain)]) return;
        readByChild_[uint32_t(chain)] = true;
        const Chain& c = chains_[uint32_t(chain)];
        // Only chains that end in a descendant link are counted, because Enter uses the count to
        // decide whether to walk descendantsEndingWith_.
        if (!c.child) ++readByChildEndingWith_[c.compound];
    };
    int32_t chain = kNoChain;
    for (size_t i = 0; i < steps.size(); ++i) {
        const CssCompound& c = steps[i].compound;
        const bool child = i > 0 && steps[i].child;
        std::string name = c.element;
        // The zero byte keeps the parts apart: element "ab" without a class must not get the same
        // name as element "a" with class "b".
        for (const std::string* part : {&c.className, &c.id, &c.pseudoClass}) {
            name += '\0';
            name += *part;
        }
        const auto known = compoundIds_.find(name);
        const uint32_t last = known != compoundIds_.end() ? known->second : uint32_t(compounds_.size());
        // Adding 1 maps kNoChain to 0. Chain 2 followed by a child link to compound 5 gives 3 from
        // bit 33 up, 1 in bit 32 and 5 in the low half.
        const uint64_t key = (uint64_t(uint32_t(chain + 1)) << 33) | (uint64_t(child) << 32) | last;
        const auto found = chainIds_.find(key);
        if (found != chainIds_.end()) {
            chain = int32_t(found->second);
            continue;
        }
        // A new chain; a new compound comes only with one.
        if (chains_.size() >= kMaxChains) return kDeadChain;
        if (known == compoundIds_.end()) {
            compoundIds_.emplace(std::move(name), last);
            compounds_.push_back(c);
            descendantsEndingWith_.emplace_back();
            holdingEndingWith_.push_back(0);
            readByChildEndingWith_.push_back(0);
            endsChildLink_.push_back(false);
            matched_.push_back(false);
            compoundIndex_.Add(c.element, c.className, c.id, last);
        }
        const uint32_t index = uint32_t(chains_.size());
        chains_.push_back({chain, last, child});
        readByChild_.push_back(false);
        childLinksAfter_.emplace_back();
        chainIds_.emplace(key, index);
        if (child) {
            childLinksAfter_[uint32_t(chain)].push_back(index);
            endsChildLink_[last] = true;
            markReadByChild(chain);
        } else {
            descendantsEndingWith_[last].push_back(index);
        }
        // Both bitmaps grow by a byte when the index reaches a multiple of 8, so index 8 adds the
        // second byte and Bit never reads past the end.
        if (holding_.size() * 8 <= index) {
            holding_.push_back('\0');
            byLast_.push_back('\0');
        }
        chain = int32_t(index);
    }
    if (subjectIsChild) markReadByChild(chain);
    return chain;
}

void CssAncestorPath::Enter(const CssIdentity& identity) {
    const OpenElement open{uint32_t(completed_.size()), uint32_t(stacked_.size())};
    auto complete = [this](uint32_t chain) {
        // A chain that an outer element completed holds for all this
        // element holds: only the outermost completion counts.
        if (!Holds(int32_t(chain))) completed_.push_back(chain);
        // Stacked even when an outer element already completed the chain, since a child link asks
        // about the parent itself.
        if (readByChild_[chain] && stacked_.size() < kMaxStacked) stacked_.push_back(chain);
    };
    // Descendant links: the chains ending in a compound the element matches
    // whose chain before holds.
    compoundIndex_.Candidates(identity.name, identity.className, identity.id, candidates_);
    const CssClassList classes(identity.className);
    matchedList_.clear();
    for (const uint32_t compound : candidates_) {
        // Nothing to set where every such chain holds already and no child
        // reads one, unless a child link ends here.
        const bool descendants = readByChildEndingWith_[compound] != 0 ||
                                 holdingEndingWith_[compound] != descendantsEndingWith_[compound].size();
        if (!descendants && !endsChildLink_[compound]) continue;
        if (!compounds_[compound].Matches(identity, classes)) continue;
        if (endsChildLink_[compound]) {
            matched_[compound] = true;
            matchedList_.push_back(compound);
        }
        if (!descendants) continue;
        for (const uint32_t chain : descendantsEndingWith_[compound]) {
            // Holds still shows the state outside this element. With the chains "div" and "div
            // div", the first div completes only "div"; a div inside it finds that one holding and
            // completes "div div".
            const int32_t before = chains_[chain].before;
            if (before == kNoChain || Holds(before)) complete(chain);
        }
    }
    // Child links: the links after the chains the parent completed, to a
    // compound the element matches.
    if (!matchedList_.empty() && !path_.empty()) {
        // path_.back() is still the parent here. The loop goes by index up to open.stacked because
        // complete() may append to stacked_, moving its storage and adding this element's own
        // completions.
        for (uint32_t i = path_.back().stacked; i < open.stacked; ++i) {
            for (const uint32_t chain : childLinksAfter_[stacked_[i]]) {
                if (matched_[chains_[chain].compound]) complete(chain);
            }
        }
    }
    // Clears just the flags set above, so matched_ is all false again for the next element.
    for (const uint32_t compound : matchedList_) matched_[compound] = false;
    // Set once all are known: a chain ending in this element needs the
    // chain before it completed by an element outside it, or by its parent.
    for (size_t i = open.completed; i < completed_.size(); ++i) Set(completed_[i], true);
    // The parent's bits go before this element's are set; the other way round, a chain completed
    // by both would end up cleared.
    if (!path_.empty()) MarkStacked(path_.back().stacked, open.stacked, false);
    MarkStacked(open.stacked, uint32_t(stacked_.size()), true);
    path_.push_back(open);
}

// Chain 10 is bit 2 of byte 1, mask 4. The bitmap must already reach that byte.
void CssAncestorPath::SetBit(std::string& bits, uint32_t chain, bool on) {
    const uint8_t bit = uint8_t(1u << (chain % 8));
    char& byte = bits[chain / 8];
    byte = char(on ? uint8_t(byte) | bit : uint8_t(byte) & uint8_t(~bit));
}

// Call it only when the chain's state really changes, or the count drifts from the bits;
// completed_ lists just the chains that did not hold before.
void CssAncestorPath::Set(uint32_t chain, bool holds) {
    if (!chains_[chain].child) {
        uint32_t& holding = holdingEndingWith_[chains_[chain].compound];
        holding = holds ? holding + 1 : holding - 1;
    }
    SetBit(holding_, chain, holds);
}

void CssAncestorPath::MarkStacked(uint32_t begin, uint32_t end, bool on) {
    for (uint32_t i = begin; i < end; ++i) SetBit(byLast_, stacked_[i], on);
}

void CssAncestorPath::AppendHoldingChains(std::string& key) const {
    static_assert(kMaxChains / 8 <= 255, "a bitmap's length takes one byte");
    // Each bitmap without its trailing zero bytes, the first after its
    // length (at most kMaxChains / 8 bytes).
    auto used = [](const std::string& bits) {
        size_t n = bits.size();
        while (n > 0 && bits[n - 1] == '\0') --n;
        return n;
    };
    // With chains 0 and 9 holding, the key gets the length 2 and the bytes 1 and 2. The length
    // shows where the second bitmap starts; that one carries no length, so nothing marks its end.
    const size_t holding = used(holding_);
    key += char(uint8_t(holding));
    key.append(holding_, 0, holding);
    key.append(byLast_, 0, used(byLast_));
}

// Undoes the last Enter. The bits are cleared before each stack is cut, because the stack's tail
// is the list of what to clear.
void CssAncestorPath::Leave() {
    if (path_.empty()) return;
    const OpenElement last = path_.back();
    for (size_t i = last.completed; i < completed_.size(); ++i) Set(completed_[i], false);
    completed_.resize(last.completed);
    MarkStacked(last.stacked, uint32_t(stacked_.size()), false);
    stacked_.resize(last.stacked);
    path_.pop_back();
    // The parent's completions are still stacked below the cut. They are set again after this
    // element's bits are cleared, so a chain that both completed stays set.
    if (!path_.empty()) MarkStacked(path_.back().stacked, last.stacked, true);
}

}  // namespace convert
