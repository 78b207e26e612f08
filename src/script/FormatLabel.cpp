/*
 * Flattens a format pattern into a buffer of units and answers whether its quotes and bars are
 * closed; a separate lookup recognizes one identifier name. The parser alternates between literal
 * text and identifiers, choosing by the next unit, and an identifier may be followed by text
 * between bars. Its position in the pattern is local, while the output, its count and the current
 * mode live in the FormatLabel, which is reset at the start of each parse.
 */
#include "script/FormatLabel.h"

namespace script {

namespace {

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool StartsIdentifier(char16_t c) { return IsLetter(c) || c == u'_'; }
bool InIdentifier(char16_t c) { return StartsIdentifier(c) || (c >= u'0' && c <= u'9'); }

}  // namespace

// The comparison is exact, including case. On a match, out stays as the caller set it; otherwise
// it is filled with fixed values and the answer is false.
bool DictionaryFormatLabel::ResolveIdentifier(const char16_t* name, uint32_t length, FormatIdentifier& out) {
    static constexpr char16_t kOrth[] = u"orth";
    if (length == 4 && name) {
        uint32_t i = 0;
        while (i < 4 && name[i] == kOrth[i]) ++i;
        if (i == 4) return true;
    }
    out.kind = 255;
    out.index = -1;
    out.first = 0;
    out.count = 1;
    out.type = 139;
    out.flags = 0;
    return false;
}

int32_t ParseFormatPattern(const core::WideString& label, FormatLabel& format) {
    const uint32_t n = label.Length();
    const char16_t* units = label.Data();
    // Each copied unit uses up at least one unit of the label, so n places are enough; unused ones
    // stay zero.
    format.items_.assign(n, u'\0');
    format.count_ = 0;
    format.word_ = 0;
    format.mode_ = 0;
    auto copy = [&format](char16_t c) { format.items_[format.count_++] = c; };
    // Copies a quoted part whose opening quote is at i; false when the text
    // ends before its closing quote. i ends after the closing quote.
    auto quoted = [&](uint32_t& i) {
        for (++i; i < n; ++i) {
            if (units[i] == u'\'') {
                ++i;
                return true;
            }
            copy(units[i]);
        }
        return false;
    };

    int32_t result = kFormatValid;
    uint32_t i = 0;
    while (i < n) {
        if (format.mode_ == 0) {
            // This step consumes nothing. The chosen branch then takes at least this unit, so the
            // loop always advances. A leading digit counts as literal text.
            format.mode_ = StartsIdentifier(units[i]) ? 2 : 1;
        } else if (format.mode_ == 2) {
            while (i < n && InIdentifier(units[i])) copy(units[i++]);
            format.mode_ = 0;
            // For "orth |a|" the blank is skipped and a is still read, but the result reports the
            // blank. A blank without a bar is left for the literal branch.
            if (i + 1 < n && units[i] == u' ' && units[i + 1] == u'|') {
                result = kFormatBlankBeforeBar;  // the bar still opens the alternative
                ++i;
            }
            if (i < n && units[i] == u'|') {
                bool closed = false;
                for (++i; i < n && !closed;) {
                    if (units[i] == u'|') {
                        ++i;
                        closed = true;
                    } else if (units[i] == u'\'' && i + 1 < n && units[i + 1] == u'\'') {
                        copy(u'\'');
                        i += 2;
                    } else if (units[i] == u'\'') {
                        if (!quoted(i)) return kFormatSyntaxError;
                    } else {
                        copy(units[i++]);
                    }
                }
                if (!closed) return kFormatSyntaxError;
            }
        } else {
            while (i < n && !StartsIdentifier(units[i])) {
                // The doubled quote must be tested first, or it would be read as an empty quoted
                // part and its apostrophe lost.
                if (units[i] == u'\'' && i + 1 < n && units[i + 1] == u'\'') {
                    copy(u'\'');
                    i += 2;
                } else if (units[i] == u'\'') {
                    if (!quoted(i)) return kFormatSyntaxError;
                } else {
                    copy(units[i++]);
                }
            }
            format.mode_ = 0;
        }
    }
    return result;
}

}  // namespace script
