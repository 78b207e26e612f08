/*
 * Resolves prefixes to numbered (prefix, namespace) pairs through three tables: the pairs, a stack
 * of bindings and a stack of scopes. Declare finds or makes a pair, pushes a binding and counts it
 * in the innermost unnamed scope; EnterScope has to follow the declarations of the same start tag
 * to name that scope, and LeaveScope pops its bindings at the matching end tag. Two hash maps
 * mirror the pair and binding tables, so a change to a table has to change its map too. Changes
 * made while tags are read pass through BeforeChange first, so that a mark can still copy the
 * untouched state.
 */
#include "markup/NamespaceRegistry.h"

#include <algorithm>
#include <new>

#include "core/Encoding.h"
#include "core/TextStepping.h"
#include "markup/NameCompare.h"

namespace markup {

namespace {

// Pre-declared in this order, so their pair indices are the same everywhere.
const char16_t* const kBookPrefixes[] = {u"xmlns", u"idx", u"tei-ms", u"zel"};

// The scope that holds the pre-declared prefixes.
constexpr char16_t kBaseScopeName[] = u"Parser_start_tag";

// The first character of a name, ASCII letters folded, when it is an ASCII
// character; 0 for an empty name or any other character.
uint32_t FirstAsciiFolded(const core::String& name) {
    const char* buffer = name.Buffer();
    if (!buffer) return 0;
    // The range is clamped to the buffer: a start beyond the text leaves an empty range, which
    // gives 0 below.
    const int32_t start = std::clamp(name.RangeStart(), 0, name.Length());
    const int32_t end = std::clamp(name.RangeEnd(), start, name.Length());
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer) + start;
    uint32_t c = 0;
    if (name.Kind() == core::kKindUtf16) {
        if (end - start < 2) return 0;
        // UTF-16 units are read low byte first: the bytes 0x41 0x00 give 0x41, the letter A.
        c = uint32_t(bytes[0] | (bytes[1] << 8));
    } else if (name.Kind() == core::kKindSingleByte || name.Kind() == core::kKindMultiByte) {
        if (end - start < 1) return 0;
        c = bytes[0];
    }
    return c > 0 && c < 0x80 ? core::FoldAsciiCase(c) : 0;
}

// Whether the names are equal as NamesEqual compares them. Every element
// start and end tag asks whether it is the innermost scope's element: two
// names whose first characters are different ASCII characters are told
// apart without the general comparison.
bool ScopeNamesEqual(const core::String& a, const core::String& b) {
    const uint32_t first = FirstAsciiFolded(a);
    // A 0 on either side settles nothing, as one character can have different bytes in different
    // code pages; the general comparison then decides. "idx" against "tei" ends here, "idx"
    // against "IDX" goes on.
    if (first != 0 && first != FirstAsciiFolded(b) && FirstAsciiFolded(b) != 0) return false;
    return NamesEqual(a, b);
}

}  // namespace

NamespaceRegistry::NamespaceRegistry() {
    for (const char16_t* prefix : kBookPrefixes) {
        const core::String text(prefix);
        // The first Declare finds no scope and opens one; the other three are counted in it, as it
        // stays unnamed until EnterScope below. The base scope then holds 4 bindings at nesting 1.
        Declare(text, text);
    }
    EnterScope(core::String(kBaseScopeName));
    baseIntact_ = true;
}

// baseIntact_ stays false in a copy, so ResetToBase refuses to work on it.
NamespaceRegistry::NamespaceRegistry(const NamespaceRegistry& other) { other.CopyInto(*this); }

NamespaceRegistry::NamespaceRegistry(NamespaceRegistry&& other) noexcept { *this = std::move(other); }

NamespaceRegistry& NamespaceRegistry::operator=(NamespaceRegistry&& other) noexcept {
    if (&other == this) return *this;
    TakeTables(other);
    baseIntact_ = other.baseIntact_;
    other.baseIntact_ = false;
    marked_ = false;
    markedState_.reset();
    return *this;
}

NamespaceRegistry& NamespaceRegistry::operator=(const NamespaceRegistry& other) {
    if (&other == this) return *this;
    // Empty saves the marked state before it clears the tables, so a mark set on this registry
    // outlives the assignment and RestoreMark brings back what was there before it.
    Empty();
    other.CopyInto(*this);
    return *this;
}

NamespaceRegistry::~NamespaceRegistry() = default;

void NamespaceRegistry::SetMark() {
    marked_ = true;
    markedState_.reset();
}

void NamespaceRegistry::RestoreMark() {
    std::unique_ptr<NamespaceRegistry> state = std::move(markedState_);
    marked_ = false;
    // Without a saved state either nothing changed since the mark or there was no mark, and the
    // tables are right as they are.
    if (state) TakeTables(*state);
}

void NamespaceRegistry::KeepMarkedState() {
    // The copy has no mark of its own, so filling it cannot start another copy. Its pairs are
    // added in table order and get the same indices, so pair numbers from before the mark still
    // hold after RestoreMark.
    markedState_.reset(new (std::nothrow) NamespaceRegistry(*this));
    // Without room for the copy the mark cannot be kept: the state stays
    // as it is, as when a copy of the registry fails.
    if (!markedState_) marked_ = false;
}

void NamespaceRegistry::TakeTables(NamespaceRegistry& other) {
    bindings_.TakeOver(other.bindings_);
    innermost_ = std::move(other.innermost_);
    // A moved-from map has no specified content; clearing it keeps it in step with the tables that
    // were taken.
    other.innermost_.clear();
    emptyPrefixFound_ = kNotLookedUp;
    other.emptyPrefixFound_ = kNotLookedUp;
    pairs_.TakeOver(other.pairs_);
    pairIndex_ = std::move(other.pairIndex_);
    other.pairIndex_.clear();
    scopes_.TakeOver(other.scopes_);
}

bool NamespaceRegistry::ResetToBase() {
    constexpr uint32_t kBase = sizeof kBookPrefixes / sizeof kBookPrefixes[0];
    if (!baseIntact_ || bindings_.Size() < kBase || pairs_.Size() < kBase || scopes_.Size() < 1) return false;
    // The mark goes first, or PopBindings would copy the tables for a mark that is being given up.
    marked_ = false;
    markedState_.reset();
    // The book prefixes' bindings are the lowest and never popped, their
    // pairs the first, their scope the base one, which no end tag leaves.
    PopBindings(bindings_.Size() - kBase);
    // The map entries are erased while the pairs can still be read, since their keys are built
    // from the pairs' texts. With 6 pairs, those of pairs 4 and 5 go.
    for (uint32_t i = kBase; i < pairs_.Size(); ++i) {
        const core::StringPair& pair = *pairs_.Get(i);
        pairIndex_.erase(PairKeyOf(pair.first, pair.second));
    }
    pairs_.SetSize(kBase);
    scopes_.SetSize(1);
    scopes_.Get(0)->nesting = 1;
    emptyPrefixFound_ = kNotLookedUp;
    return true;
}

void NamespaceRegistry::Empty() {
    BeforeChange();
    baseIntact_ = false;
    bindings_.SetSize(0);
    innermost_.clear();
    emptyPrefixFound_ = kNotLookedUp;
    pairs_.SetSize(0);
    pairIndex_.clear();
    scopes_.SetSize(0);
}

int32_t NamespaceRegistry::FindOrAddPair(const core::String& prefix, const core::String& nameSpace) {
    BeforeChange();
    // One lookup finds the entry or makes it, with -1 as a placeholder. When the pair cannot be
    // stored the entry is erased again, so that no later call takes the placeholder for an index.
    const auto [found, added] = pairIndex_.try_emplace(PairKeyOf(prefix, nameSpace), -1);
    if (!added) return found->second;
    const int32_t pair = pairs_.PushBack(core::StringPair(prefix, nameSpace));
    if (pair < 0) {
        pairIndex_.erase(found);
    } else {
        found->second = pair;
    }
    return pair;
}

bool NamespaceRegistry::Declare(const core::String& prefix, const core::String& nameSpace) {
    const int32_t pair = FindOrAddPair(prefix, nameSpace);
    if (pair < 0) return false;
    // A named innermost scope belongs to a start tag that has ended, so the declaration needs a
    // new one. In a tag declaring a and b, the first opens the scope and the second finds it
    // unnamed and raises its count to 2.
    const bool openScope = scopes_.Size() == 0 || !scopes_.Back()->element.IsEmpty();
    // Reserve both before changing either, so a failure leaves no half-made binding.
    if (!bindings_.Reserve(bindings_.Size() + 1)) return false;
    if (openScope && !scopes_.Reserve(scopes_.Size() + 1)) return false;
    if (!PushBinding(prefix, pair)) return false;
    if (openScope) {
        Scope* scope = scopes_.AppendSlot();
        scope->element = core::String();
        scope->nesting = 0;
        scope->bindings = 0;
    }
    ++scopes_.Back()->bindings;
    return true;
}

bool NamespaceRegistry::DeclareFromAttribute(const core::String& prefix, const core::String& nameSpace) {
    return Declare(prefix, nameSpace);
}

void NamespaceRegistry::EnterScope(const core::String& element) {
    if (scopes_.Size() == 0) return;
    Scope& scope = *scopes_.Back();
    // Tags that do not concern the scope return before BeforeChange and so cause no copy of a
    // marked state.
    if (!scope.element.IsEmpty() && !ScopeNamesEqual(scope.element, element)) return;
    BeforeChange();
    if (scope.element.IsEmpty()) scope.element = element;
    // An element p inside the p that made the declaration raises this to 2, so the inner end tag
    // leaves the binding in force.
    ++scope.nesting;
}

void NamespaceRegistry::LeaveScope(const core::String& element) {
    if (scopes_.Size() == 0) return;
    Scope& scope = *scopes_.Back();
    if (scope.element.IsEmpty() || !ScopeNamesEqual(scope.element, element)) return;
    BeforeChange();
    if (--scope.nesting > 0) return;
    if (scopes_.Size() == 1) {
        // A stray end tag named like the base scope must not unbind the book prefixes.
        scope.nesting = 1;
        return;
    }
    const uint32_t popped = uint32_t(scope.bindings) < bindings_.Size() ? uint32_t(scope.bindings) : bindings_.Size();
    // The bindings go before the scope record that counts them, while scope still refers to a live
    // record.
    PopBindings(popped);
    scopes_.SetSize(scopes_.Size() - 1);
}

const std::string& NamespaceRegistry::KeyOf(const core::String& prefix) const {
    // The result refers to the shared key_ and holds until the next KeyOf or PairKeyOf; const
    // lookups overwrite it too.
    key_.clear();
    core::AppendFoldedKey(prefix, key_);
    return key_;
}

const std::string& NamespaceRegistry::PairKeyOf(const core::String& prefix, const core::String& nameSpace) const {
    // Four bytes are set aside for the length of the prefix's key and filled in low byte first
    // once it is known: 300 becomes 0x2C 0x01 0 0. Without the length, the pairs (ab, c) and (a,
    // bc) would run together into one key.
    key_.assign(4, '\0');
    core::AppendFoldedKey(prefix, key_);
    const uint32_t length = uint32_t(key_.size() - 4);
    for (int i = 0; i < 4; ++i) key_[i] = char(uint8_t(length >> (8 * i)));
    core::AppendFoldedKey(nameSpace, key_);
    return key_;
}

bool NamespaceRegistry::PushBinding(const core::String& prefix, int32_t pair) {
    BeforeChange();
    const uint32_t index = bindings_.Size();
    Binding* binding = bindings_.AppendSlot();
    if (!binding) return false;
    binding->prefix = prefix;
    binding->pair = pair;
    emptyPrefixFound_ = kNotLookedUp;
    // The new binding remembers the one it covers: with p bound at index 4 and again at 6, the
    // second has shadowed 4 and the map says 6. PopBindings puts the 4 back.
    int32_t& innermost = innermost_.try_emplace(KeyOf(prefix), -1).first->second;
    binding->shadowed = innermost;
    innermost = int32_t(index);
    return true;
}

void NamespaceRegistry::PopBindings(uint32_t count) {
    BeforeChange();
    emptyPrefixFound_ = kNotLookedUp;
    for (; count > 0 && bindings_.Size() > 0; --count) {
        const Binding& binding = *bindings_.Back();
        // The map is corrected before the record goes, as its prefix makes the key. Popping from
        // the top keeps shadowed usable, because it names a lower binding that is still in the
        // table.
        const auto found = innermost_.find(KeyOf(binding.prefix));
        if (found != innermost_.end()) {
            if (binding.shadowed >= 0) {
                found->second = binding.shadowed;
            } else {
                innermost_.erase(found);
            }
        }
        bindings_.SetSize(bindings_.Size() - 1);
    }
}

int32_t NamespaceRegistry::FindPrefix(const core::String& prefix) const {
    // Unprefixed names ask for the empty prefix at every tag: its answer
    // is kept until the bindings change.
    const int32_t length = prefix.Buffer() ? prefix.Length() : 0;
    const bool empty = std::max(prefix.RangeStart(), 0) >= std::min(prefix.RangeEnd(), length);
    // A kept -1 counts as an answer, since kNotLookedUp is -2: a document without a default
    // namespace is not searched again at the next tag.
    if (empty && emptyPrefixFound_ != kNotLookedUp) return emptyPrefixFound_;
    const auto found = innermost_.find(KeyOf(prefix));
    int32_t pair = -1;
    if (found != innermost_.end() && found->second >= 0 && uint32_t(found->second) < bindings_.Size()) {
        pair = bindings_.Get(uint32_t(found->second))->pair;
    }
    if (empty) emptyPrefixFound_ = pair;
    return pair;
}

const core::String* NamespaceRegistry::PairPrefix(int32_t pair) const {
    if (pair < 0 || uint32_t(pair) >= pairs_.Size()) return nullptr;
    return &pairs_.Get(uint32_t(pair))->first;
}

const core::String* NamespaceRegistry::PairNamespace(int32_t pair) const {
    if (pair < 0 || uint32_t(pair) >= pairs_.Size()) return nullptr;
    return &pairs_.Get(uint32_t(pair))->second;
}

core::String NamespaceRegistry::GetPrefix(int32_t pair) const {
    const core::String* prefix = PairPrefix(pair);
    return prefix ? *prefix : core::String();
}

core::String NamespaceRegistry::GetNamespace(int32_t pair) const {
    const core::String* nameSpace = PairNamespace(pair);
    return nameSpace ? *nameSpace : core::String();
}

bool NamespaceRegistry::CopyInto(NamespaceRegistry& other) const {
    if (&other == this) return true;
    other.BeforeChange();
    // Where each of our pairs lives in the other registry.
    core::Storage<int32_t> pairMap;
    if (!pairMap.Reserve(pairs_.Size())) return false;
    for (uint32_t i = 0; i < pairs_.Size(); ++i) {
        const core::StringPair& pair = *pairs_.Get(i);
        const int32_t mapped = other.FindOrAddPair(pair.first, pair.second);
        if (mapped < 0) return false;
        *pairMap.At(i) = mapped;
    }
    // Bindings are pushed from the lowest up, so PushBinding rebuilds the shadowing among them and
    // over those the other registry already holds.
    for (uint32_t i = 0; i < bindings_.Size(); ++i) {
        const Binding& binding = *bindings_.Get(i);
        int32_t pair = binding.pair;
        if (pair >= 0 && uint32_t(pair) < pairMap.Size()) pair = *pairMap.Get(uint32_t(pair));
        if (!other.PushBinding(binding.prefix, pair)) return false;
    }
    // The scopes' binding counts stay right unchanged, because the bindings they count were just
    // copied in the same order.
    for (uint32_t i = 0; i < scopes_.Size(); ++i) {
        if (other.scopes_.PushBack(*scopes_.Get(i)) < 0) return false;
    }
    return true;
}

}  // namespace markup
