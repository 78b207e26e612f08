#pragma once
// NamespaceRegistry: which namespace each prefix is bound to while a
// document is read, with the scoping of namespace declarations (a
// declaration on an element holds until that element's end tag). Nodes keep
// the index of a (prefix, namespace) pair of this registry instead of their
// prefix text; a pair, once made, stays at its index for the life of the
// registry.
//
// The book's own vocabularies are pre-declared, so "idx:" and "zel:" markup
// resolves without declarations: "xmlns", "idx", "tei-ms" and "zel", each
// bound to a namespace named like itself, are pairs 0-3 in every registry,
// held by a base scope that no end tag leaves.
//
// All prefix, namespace and element-name comparisons ignore ASCII case.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/Storage.h"
#include "core/String.h"
#include "core/StringPair.h"

namespace markup {

// The pre-declared pairs.
constexpr int32_t kXmlnsPair = 0;
constexpr int32_t kIdxPair = 1;
constexpr int32_t kTeiMsPair = 2;
constexpr int32_t kZelPair = 3;

class NamespaceRegistry {
public:
    // Declares the four book prefixes and names their scope "Parser_start_tag".
    NamespaceRegistry();
    // A registry holding copies of the other's bindings, pairs and scopes.
    NamespaceRegistry(const NamespaceRegistry& other);
    // Takes over the other's tables; the other is left empty (not even the
    // book prefixes), fit only to be destroyed or assigned to.
    NamespaceRegistry(NamespaceRegistry&& other) noexcept;
    NamespaceRegistry& operator=(NamespaceRegistry&& other) noexcept;
    // Empties the three tables, then copies the other's entries (CopyInto).
    NamespaceRegistry& operator=(const NamespaceRegistry& other);
    ~NamespaceRegistry();

    // Binds the prefix to the (prefix, namespace) pair, made when it does
    // not exist yet. The first declaration of a start tag opens a new
    // unnamed scope; later ones of the same tag are counted in it. False
    // when a table cannot grow.
    bool Declare(const core::String& prefix, const core::String& nameSpace);
    // The declaration of an "xmlns" attribute (empty prefix) or of an
    // "xmlns:"-prefixed one (its local name as the prefix).
    bool DeclareFromAttribute(const core::String& prefix, const core::String& nameSpace);

    // At the end of a start tag: an unnamed innermost scope takes the
    // element's local name; a scope of the same name counts one more
    // nesting; a scope of another name is left alone.
    void EnterScope(const core::String& element);
    // At an end tag or "/>": a scope of that name counts one nesting less,
    // and at none its bindings are popped and the scope ends. The base scope
    // of the pre-declared prefixes never ends.
    void LeaveScope(const core::String& element);

    // The pair of the innermost binding of the prefix, or -1.
    int32_t FindPrefix(const core::String& prefix) const;
    // Copies of a pair's prefix and namespace; for -1 or an index beyond the
    // table an empty String without code page.
    core::String GetPrefix(int32_t pair) const;
    core::String GetNamespace(int32_t pair) const;
    // The pair's own prefix and namespace, null beyond the table.
    const core::String* PairPrefix(int32_t pair) const;
    const core::String* PairNamespace(int32_t pair) const;
    int32_t PairCount() const { return int32_t(pairs_.Size()); }

    // The index of the pair (prefix, namespace), appended when missing
    // (without binding anything); -1 when the table cannot grow.
    int32_t FindOrAddPair(const core::String& prefix, const core::String& nameSpace);

    // Appends copies of every binding, pair and scope to the other registry.
    // Pairs the other already has are reused, and the copied bindings are
    // pointed at the other's indices, so every prefix resolves there to the
    // same text as here. False when a table cannot grow.
    bool CopyInto(NamespaceRegistry& other) const;

    int32_t BindingCount() const { return int32_t(bindings_.Size()); }
    int32_t ScopeCount() const { return int32_t(scopes_.Size()); }

    // Marks the present state, to come back to with RestoreMark (a later
    // mark replaces an earlier one). The state is copied only when the
    // registry first changes after the mark: a document's body mostly
    // leaves it as its start tag left it.
    void SetMark();
    // Returns to the marked state, as an assignment of a copy taken at the
    // mark would, and drops the mark; nothing without a mark.
    void RestoreMark();

    // Returns to the state of a new registry, keeping the tables' memory,
    // when the book prefixes are as construction made them (never emptied
    // by an assignment); false, nothing changed, otherwise.
    bool ResetToBase();

private:
    struct Binding {
        core::String prefix;
        int32_t pair = -1;
        int32_t shadowed = -1;  // the binding of the same prefix below it, -1 none
    };
    struct Scope {
        core::String element;  // empty while unnamed
        int32_t nesting = 0;
        int32_t bindings = 0;
    };

    void Empty();
    // Called before every change: keeps the marked state when the change
    // is the first since the mark.
    void BeforeChange() {
        if (marked_ && !markedState_) KeepMarkedState();
    }
    void KeepMarkedState();
    // Takes over the other's tables and caches (not its mark).
    void TakeTables(NamespaceRegistry& other);
    // Appends a binding and makes it the innermost of its prefix; false
    // when the table cannot grow.
    bool PushBinding(const core::String& prefix, int32_t pair);
    // Pops the top `count` bindings, uncovering the ones they shadowed.
    void PopBindings(uint32_t count);
    // The prefix's key: ASCII letters folded, other characters kept whole,
    // so that keys are equal exactly when the names compare equal.
    const std::string& KeyOf(const core::String& prefix) const;
    // The key of a (prefix, namespace) pair: the prefix's key after its
    // length, then the namespace's.
    const std::string& PairKeyOf(const core::String& prefix, const core::String& nameSpace) const;

    core::Storage<Binding> bindings_;
    // Folded prefix -> index of its innermost binding: a lookup costs the
    // same however many declarations are in force.
    std::unordered_map<std::string, int32_t> innermost_;
    mutable std::string key_;
    // FindPrefix of an empty prefix since the bindings last changed.
    static constexpr int32_t kNotLookedUp = -2;
    mutable int32_t emptyPrefixFound_ = kNotLookedUp;
    core::Storage<core::StringPair> pairs_;
    // Pair key -> pair index: declaring costs the same however many pairs exist.
    std::unordered_map<std::string, int32_t> pairIndex_;
    core::Storage<Scope> scopes_;
    bool baseIntact_ = false;  // the first bindings, pairs and scope are the book prefixes' own
    bool marked_ = false;
    std::unique_ptr<NamespaceRegistry> markedState_;  // the marked state, once changed since
};

}  // namespace markup
