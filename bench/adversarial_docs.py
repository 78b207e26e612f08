#!/usr/bin/env python3
"""Hostile-but-valid HTML documents for bench/adversarial.sh and fuzz seeds.

adversarial_docs.py FOLDER SCALE [CASE...]
adversarial_docs.py --plain FILE BYTES

Writes one FOLDER/CASE.html per case (all cases when none is named). SCALE
is the number of repetitions of each case's pattern (100000 for the
benchmark table; the doubled column uses 200000; a few hundred gives small
fuzz seeds). Every pattern is padded with text so that a document of scale
100000 weighs about 5 MB; "plain" (and --plain, for a given size) is paragraphs of
text, the reference the other cases are measured against.
"""
import sys

WORDS = ("lamp tide keeper ledger winter harbour signal beacon gallery storm rope "
         "chart compass lantern shore island north wind boat night").split()


def filler(i, n=40):
    """About n bytes of words, varying with i."""
    out = []
    size = 0
    k = 0
    while size < n:
        w = WORDS[(i * 7 + k * 3) % len(WORDS)]
        out.append(w)
        size += len(w) + 1
        k += 1
    return " ".join(out)


def head(title):
    return f"<html><head><title>{title}</title></head><body>\n"


TAIL = "</body></html>\n"


def plain(size):
    # Paragraphs of text, about `size` bytes.
    parts = [head("Plain")]
    total = len(parts[0])
    i = 0
    while total < size:
        p = "<p>" + " ".join(filler(i * 10 + k) for k in range(10)) + "</p>\n"
        parts.append(p)
        total += len(p)
        i += 1
    parts.append(TAIL)
    return parts


def case_plain(n):
    return plain(n * 48)


def case_div(n):
    return [head("Nested divisions")] + [f"<div>{filler(i)}\n" for i in range(n)] + [TAIL]


def case_inline(n):
    tags = ("b", "font", "span", "i", "font color=red", "u")
    return [head("Unclosed inline")] + [f"<{tags[i % len(tags)]}>{filler(i)}\n" for i in range(n)] + [TAIL]


def case_pfont(n):
    return [head("Paragraph and font")] + [f"<p><font>x {filler(i, 38)}\n" for i in range(n)] + [TAIL]


def case_stray(n):
    tags = ("div", "b", "p", "font", "table", "li")
    return [head("Stray end tags")] + [f"</{tags[i % len(tags)]}>{filler(i)}\n" for i in range(n)] + [TAIL]


def case_attributes(n):
    attrs = "".join(f' a{i}="{filler(i, 36)}"' for i in range(n))
    return [head("Many attributes"), f"<p{attrs}>one element</p>\n", TAIL]


def case_longvalue(n):
    value = "".join(filler(i, 48) + " " for i in range(n))
    return [head("Long attribute value"), f'<p title="{value}">one element</p>\n', TAIL]


def case_deadlinks(n):
    return [head("Dead links")] + [f'<a href="#missing">{filler(i, 28)}</a>\n' for i in range(n)] + [TAIL]


def case_anchors(n):
    return [head("One anchor name")] + [f'<a name="same">{filler(i, 30)}</a>\n' for i in range(n)] + [TAIL]


def case_caseids(n):
    base = "abcdefghijklmnopqrstu"
    parts = [head("Ids differing in case")]
    for i in range(n):
        name = "".join(c.upper() if (i >> b) & 1 else c for b, c in enumerate(base))
        parts.append(f'<span id="{name}">{filler(i, 16)}</span>\n')
    parts.append(TAIL)
    return parts


def case_bigtext(n):
    # The body holds one text of about 5 MB without a single tag.
    return [head("One long text")] + [filler(i, 49) + " " for i in range(n)] + [TAIL]


def case_lists(n):
    half = n // 2
    kinds = ("ul", "ol")
    parts = [head("Nested lists")]
    parts += [f"<{kinds[i % 2]}><li>{filler(i, 80)}\n" for i in range(half)]
    parts += [f"</li></{kinds[i % 2]}>" for i in reversed(range(half))]
    parts.append(TAIL)
    return parts


def case_empty(n):
    tags = ("b", "i", "span", "em")
    count = n * 10
    return [head("Empty elements")] + [f"<{tags[i % 2]}></{tags[i % 2]}>" for i in range(count)] + [TAIL]


def case_contexts(n):
    # Descendant selectors over unclosed nesting: more contexts than are
    # kept (the later ones never hold), each completed by some division, and
    # a path of open elements as deep as the document is long.
    rules = "".join(f".k{i} div span {{ color: red }}\n" for i in range(1100))
    rules += "div div div span { font-weight: bold } .a .a em { font-style: italic }\n"
    parts = [f"<html><head><title>Contexts</title><style>{rules}</style></head><body>\n"]
    parts += [f'<div class="k{i % 1100} a">{filler(i, 20)}<span>x</span><em>y</em>\n' for i in range(n)]
    parts.append(TAIL)
    return parts


def case_children(n):
    # Child selectors over unclosed nesting: a chain of a thousand child
    # links, so that every division deep enough completes a thousand chains
    # that a child reads (until the stacked completions reach their cap),
    # and a few child contexts that hold among them.
    rules = "div > " * 1000 + "span { color: red }\n"
    rules += "".join(f".k{i} > div span {{ font-weight: bold }}\n" for i in range(20))
    parts = [f"<html><head><title>Children</title><style>{rules}</style></head><body>\n"]
    parts += [f'<div class="k{i % 20} a">{filler(i, 20)}<span>x</span><em>y</em>\n' for i in range(n)]
    parts.append(TAIL)
    return parts


CASES = {
    "plain": case_plain,
    "div": case_div,
    "inline": case_inline,
    "pfont": case_pfont,
    "stray": case_stray,
    "attributes": case_attributes,
    "longvalue": case_longvalue,
    "deadlinks": case_deadlinks,
    "anchors": case_anchors,
    "caseids": case_caseids,
    "bigtext": case_bigtext,
    "lists": case_lists,
    "empty": case_empty,
    "contexts": case_contexts,
    "children": case_children,
}


def main():
    if sys.argv[1] == "--plain":
        with open(sys.argv[2], "w") as out:
            out.write("".join(plain(int(sys.argv[3]))))
        return
    folder, scale = sys.argv[1], int(sys.argv[2])
    names = sys.argv[3:] or list(CASES)
    for name in names:
        with open(f"{folder}/{name}.html", "w") as out:
            out.write("".join(CASES[name](scale)))


if __name__ == "__main__":
    main()
