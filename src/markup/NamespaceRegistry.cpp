#include "markup/NamespaceRegistry.h"

#include "markup/NameCompare.h"

namespace markup {

namespace {

// Pre-declared in this order, so their pair indices are the same everywhere.
const char16_t* const kBookPrefixes[] = {u"xmlns", u"idx", u"tei-ms", u"zel"};

// The scope that holds the pre-declared prefixes.
constexpr char16_t kBaseScopeName[] = u"Parser_start_tag";

}  // namespace

NamespaceRegistry::NamespaceRegistry() {
    for (const char16_t* prefix : kBookPrefixes) {
        const core::String text(prefix);
        Declare(text, text);
    }
    EnterScope(core::String(kBaseScopeName));
}

NamespaceRegistry::NamespaceRegistry(const NamespaceRegistry& other) { other.CopyInto(*this); }

NamespaceRegistry& NamespaceRegistry::operator=(const NamespaceRegistry& other) {
    if (&other == this) return *this;
    Empty();
    other.CopyInto(*this);
    return *this;
}

NamespaceRegistry::~NamespaceRegistry() = default;

void NamespaceRegistry::Empty() {
    bindings_.SetSize(0);
    pairs_.SetSize(0);
    scopes_.SetSize(0);
}

int32_t NamespaceRegistry::FindOrAddPair(const core::String& prefix, const core::String& nameSpace) {
    for (uint32_t i = 0; i < pairs_.Size(); ++i) {
        const core::StringPair& pair = *pairs_.Get(i);
        if (NamesEqual(pair.first, prefix) && NamesEqual(pair.second, nameSpace)) return int32_t(i);
    }
    return pairs_.PushBack(core::StringPair(prefix, nameSpace));
}

bool NamespaceRegistry::Declare(const core::String& prefix, const core::String& nameSpace) {
    const int32_t pair = FindOrAddPair(prefix, nameSpace);
    if (pair < 0) return false;
    const bool openScope = scopes_.Size() == 0 || !scopes_.Back()->element.IsEmpty();
    // Reserve both before changing either, so a failure leaves no half-made binding.
    if (!bindings_.Reserve(bindings_.Size() + 1)) return false;
    if (openScope && !scopes_.Reserve(scopes_.Size() + 1)) return false;
    Binding* binding = bindings_.AppendSlot();
    binding->prefix = prefix;
    binding->pair = pair;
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
    if (scope.element.IsEmpty()) {
        scope.element = element;
    } else if (!NamesEqual(scope.element, element)) {
        return;
    }
    ++scope.nesting;
}

void NamespaceRegistry::LeaveScope(const core::String& element) {
    if (scopes_.Size() == 0) return;
    Scope& scope = *scopes_.Back();
    if (scope.element.IsEmpty() || !NamesEqual(scope.element, element)) return;
    if (--scope.nesting > 0) return;
    if (scopes_.Size() == 1) {
        // A stray end tag named like the base scope must not unbind the book prefixes.
        scope.nesting = 1;
        return;
    }
    const uint32_t popped = uint32_t(scope.bindings) < bindings_.Size() ? uint32_t(scope.bindings) : bindings_.Size();
    bindings_.SetSize(bindings_.Size() - popped);
    scopes_.SetSize(scopes_.Size() - 1);
}

int32_t NamespaceRegistry::FindPrefix(const core::String& prefix) const {
    for (uint32_t i = bindings_.Size(); i-- > 0;) {
        const Binding& binding = *bindings_.Get(i);
        if (NamesEqual(binding.prefix, prefix)) return binding.pair;
    }
    return -1;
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
    // Where each of our pairs lives in the other registry.
    core::Storage<int32_t> pairMap;
    if (!pairMap.Reserve(pairs_.Size())) return false;
    for (uint32_t i = 0; i < pairs_.Size(); ++i) {
        const core::StringPair& pair = *pairs_.Get(i);
        const int32_t mapped = other.FindOrAddPair(pair.first, pair.second);
        if (mapped < 0) return false;
        *pairMap.At(i) = mapped;
    }
    for (uint32_t i = 0; i < bindings_.Size(); ++i) {
        Binding binding = *bindings_.Get(i);
        if (binding.pair >= 0 && uint32_t(binding.pair) < pairMap.Size()) binding.pair = *pairMap.Get(uint32_t(binding.pair));
        if (other.bindings_.PushBack(binding) < 0) return false;
    }
    for (uint32_t i = 0; i < scopes_.Size(); ++i) {
        if (other.scopes_.PushBack(*scopes_.Get(i)) < 0) return false;
    }
    return true;
}

}  // namespace markup
