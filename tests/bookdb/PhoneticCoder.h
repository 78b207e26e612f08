#pragma once
// A phonetic coder written from the block format alone, as a reading device
// would: it reads the rule text and SPL1-SPL6 and codes a word into every
// variant, alternatives depth first. Tests and fuzzers compare it with the
// writer's engine. Rule texts are assumed valid (they passed the loader).

#include <cstdint>
#include <string>
#include <vector>

namespace bookdbtest {

using Bytes = std::vector<uint8_t>;

class BlockCoder {
public:
    // The blocks SPL1..SPL6 (SPL3 the rule text) as a primary record holds them.
    explicit BlockCoder(const Bytes (&spl)[6])
        : fold_(spl[0]), classes_(spl[1]), text_(spl[2]), first_(spl[3]), later_(spl[4]), starts_(spl[5]) {}

    // Every code of the word (bytes the rules read), in order.
    std::vector<std::string> Codes(const Bytes& word) const {
        std::vector<std::string> out;
        Expand(word, 0, "", out);
        return out;
    }

private:
    struct Fields {
        std::string left, match, right, replacement;
        size_t next;
    };
    Fields Read(size_t at) const {
        Fields f;
        size_t p = at + 1;
        std::string* fields[4] = {&f.left, &f.match, &f.right, &f.replacement};
        for (std::string* field : fields) {
            const size_t n = text_[p] - '0';
            field->assign(text_.begin() + long(p) + 1, text_.begin() + long(p + 1 + n));
            p += 1 + n;
        }
        f.next = p;
        return f;
    }
    bool Same(uint8_t ruleCharacter, uint8_t c) const {
        const uint8_t folded = fold_[c];
        return ruleCharacter >= 'A' && ruleCharacter <= 'Z' ? classes_[folded] == ruleCharacter : folded == ruleCharacter;
    }
    // The match length of the rule at p, or 0.
    size_t Match(const Fields& f, const Bytes& w, size_t p) const {
        const std::string& l = f.left;
        const bool leftEdge = !l.empty() && l[0] == '$';
        const size_t before = l.size() - (leftEdge ? 1 : 0);
        if (p < before || (leftEdge && p != before)) return 0;
        for (size_t i = leftEdge ? 1 : 0; i < l.size(); ++i)
            if (!Same(uint8_t(l[i]), w[p - before + i - (leftEdge ? 1 : 0)])) return 0;
        const size_t m = f.match.size();
        if (p + m > w.size()) return 0;
        for (size_t i = 0; i < m; ++i)
            if (!Same(uint8_t(f.match[i]), w[p + i])) return 0;
        const std::string& r = f.right;
        const bool rightEdge = !r.empty() && r.back() == '$';
        const size_t after = r.size() - (rightEdge ? 1 : 0);
        if (p + m + after > w.size() || (rightEdge && p + m + after != w.size())) return 0;
        for (size_t i = 0; i < after; ++i)
            if (!Same(uint8_t(r[i]), w[p + m + i])) return 0;
        return m;
    }
    void Expand(const Bytes& w, size_t p, const std::string& code, std::vector<std::string>& out) const {
        while (p < w.size() && fold_[w[p]] == 0) ++p;
        if (p >= w.size()) {
            out.push_back(code);
            return;
        }
        const uint8_t c = fold_[w[p]];
        size_t at = (size_t(starts_[2 * c]) << 8) | starts_[2 * c + 1];
        for (; at < text_.size(); at = Read(at).next) {
            Fields f = Read(at);
            const size_t m = Match(f, w, p);
            if (m == 0) continue;
            // This rule and the alternatives that follow it.
            for (;;) {
                std::string next = code;
                for (char ch : f.replacement) {
                    const uint8_t mapped = (code.empty() ? first_ : later_)[uint8_t(ch)];
                    if (mapped) next += char(mapped);
                }
                Expand(w, p + m, next, out);
                if (f.next >= text_.size()) return;
                const Fields g = Read(f.next);
                if (g.left != f.left || g.match != f.match || g.right != f.right) return;
                f = g;
            }
        }
        Expand(w, p + 1, code, out);
    }

    Bytes fold_, classes_, text_, first_, later_, starts_;
};

}  // namespace bookdbtest
