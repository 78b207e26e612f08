#include "convert/CssAncestorPath.h"

#include <algorithm>

namespace convert {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

bool CssClassMatches(const std::string& attribute, const std::string& wanted) {
    if (attribute == wanted) return true;
    size_t i = 0;
    while (i < attribute.size()) {
        while (i < attribute.size() && IsBlank(attribute[i])) ++i;
        const size_t start = i;
        while (i < attribute.size() && !IsBlank(attribute[i])) ++i;
        if (i - start == wanted.size() && attribute.compare(start, i - start, wanted) == 0) return true;
    }
    return false;
}

bool CssCompound::Matches(const CssIdentity& e) const {
    return (element.empty() || element == e.name) && (className.empty() || CssClassMatches(e.className, className)) &&
           (id.empty() || id == e.id) && (pseudoClass.empty() || pseudoClass == e.pseudoClass);
}

void CssSelectorIndex::Clear() { *this = CssSelectorIndex(); }

void CssSelectorIndex::Add(const std::string& element, const std::string& className, const std::string& id,
                           uint32_t value) {
    std::vector<uint32_t>& list = !id.empty()          ? byId_[id]
                                  : !className.empty() ? byClass_[className]
                                  : !element.empty()   ? byName_[element]
                                                       : forAny_;
    if (list.empty() || list.back() != value) list.push_back(value);
}

void CssSelectorIndex::Candidates(const std::string& name, const std::string& className, const std::string& id,
                                  std::vector<uint32_t>& out) const {
    out.assign(forAny_.begin(), forAny_.end());
    auto add = [&out](const std::unordered_map<std::string, std::vector<uint32_t>>& index, const std::string& key) {
        const auto found = index.find(key);
        if (found != index.end()) out.insert(out.end(), found->second.begin(), found->second.end());
    };
    add(byName_, name);
    if (!id.empty()) add(byId_, id);
    if (!byClass_.empty() && !className.empty()) {
        size_t i = 0, names = 0;
        while (i < className.size()) {
            while (i < className.size() && IsBlank(className[i])) ++i;
            const size_t start = i;
            while (i < className.size() && !IsBlank(className[i])) ++i;
            if (i > start) {
                add(byClass_, className.substr(start, i - start));
                ++names;
            }
        }
        if (names != 1 || IsBlank(className.front()) || IsBlank(className.back())) add(byClass_, className);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

void CssAncestorPath::Clear() { *this = CssAncestorPath(); }

int32_t CssAncestorPath::AddChain(const std::vector<CssCompound>& compounds) {
    int32_t chain = kNoChain;
    for (const CssCompound& c : compounds) {
        std::string name = c.element;
        for (const std::string* part : {&c.className, &c.id, &c.pseudoClass}) {
            name += '\0';
            name += *part;
        }
        const auto known = compoundIds_.find(name);
        const uint32_t last = known != compoundIds_.end() ? known->second : uint32_t(compounds_.size());
        const uint64_t key = (uint64_t(uint32_t(chain + 1)) << 32) | last;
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
            chainsEndingWith_.emplace_back();
            holdingEndingWith_.push_back(0);
            compoundIndex_.Add(c.element, c.className, c.id, last);
        }
        const uint32_t index = uint32_t(chains_.size());
        chains_.push_back({chain, last});
        chainIds_.emplace(key, index);
        chainsEndingWith_[last].push_back(index);
        if (holding_.size() * 8 <= index) holding_.push_back('\0');
        chain = int32_t(index);
    }
    return chain;
}

void CssAncestorPath::Enter(const CssIdentity& identity) {
    const uint32_t first = uint32_t(completed_.size());
    compoundIndex_.Candidates(identity.name, identity.className, identity.id, candidates_);
    for (const uint32_t compound : candidates_) {
        // Nothing to set where every chain ending here holds already.
        if (holdingEndingWith_[compound] == chainsEndingWith_[compound].size()) continue;
        if (!compounds_[compound].Matches(identity)) continue;
        for (const uint32_t chain : chainsEndingWith_[compound]) {
            // A chain that an outer element completed holds for all this
            // element holds: only the outermost completion counts.
            const int32_t before = chains_[chain].before;
            if (!Holds(int32_t(chain)) && (before == kNoChain || Holds(before))) completed_.push_back(chain);
        }
    }
    // Set once all are known: a chain ending in this element needs the
    // chain before it completed by an element outside it.
    for (size_t i = first; i < completed_.size(); ++i) Set(completed_[i], true);
    path_.push_back(first);
}

void CssAncestorPath::Set(uint32_t chain, bool holds) {
    uint32_t& holding = holdingEndingWith_[chains_[chain].compound];
    holding = holds ? holding + 1 : holding - 1;
    const uint8_t bit = uint8_t(1u << (chain % 8));
    char& byte = holding_[chain / 8];
    byte = char(holds ? uint8_t(byte) | bit : uint8_t(byte) & uint8_t(~bit));
}

void CssAncestorPath::AppendHoldingChains(std::string& key) const {
    size_t used = holding_.size();
    while (used > 0 && holding_[used - 1] == '\0') --used;
    key.append(holding_, 0, used);
}

void CssAncestorPath::Leave() {
    if (path_.empty()) return;
    const uint32_t first = path_.back();
    for (size_t i = first; i < completed_.size(); ++i) Set(completed_[i], false);
    completed_.resize(first);
    path_.pop_back();
}

}  // namespace convert
