#pragma once
// Inflection edit rules read the way a reading device applies them, for
// tests of the rules and of the books that carry them.

#include <cstdint>
#include <string>
#include <vector>

namespace bookdbtest {

// Applies an edit rule to a form the way a reader does: the prefix parts at
// the start, then the rest from the end of the form backwards.
inline std::string ApplyRule(const std::vector<uint8_t>& rule, std::string form) {
    std::string head;
    size_t i = 0, cursor = std::string::npos;
    auto run = [&](size_t& at) {
        std::string chars;
        while (at < rule.size() && rule[at] > 18) chars.push_back(char(rule[at++]));
        return chars;
    };
    while (i < rule.size()) {
        const uint8_t op = rule[i++];
        if (op == 1) {
            const std::string p = run(i);
            if (form.compare(0, p.size(), p) != 0) return "<prefix mismatch>";
            form.erase(0, p.size());
        } else if (op == 4) {
            head = run(i);
        } else {
            if (cursor == std::string::npos) cursor = form.size();
            if (op == 2) {
                const std::string drop = run(i);  // last first
                for (char c : drop) {
                    if (cursor == 0 || form[cursor - 1] != c) return "<drop mismatch>";
                    form.erase(--cursor, 1);
                }
            } else if (op == 3) {
                const std::string put = run(i);  // last first
                for (char c : put) form.insert(cursor, 1, c);
            } else if (op >= 11 && op <= 18) {
                const size_t keep = op - 10u;
                if (keep > cursor) return "<keep past start>";
                cursor -= keep;
            } else {
                return "<bad op>";
            }
        }
    }
    return head + form;
}

}  // namespace bookdbtest
