#!/usr/bin/env python3
"""Hostile-but-valid books of many shapes (packages, EPUBs, pages) for bench/adversarial.sh.

adversarial_packages.py FOLDER CASE SCALE [--anchor]

Writes the input of CASE at SCALE (the count of the shape's repeated item:
levels, classes, prefixes, references, pages, links, documents, ...) into
FOLDER and prints one line: the path to convert and its unpacked size in
bytes (for an EPUB the sum of its members). --anchor writes instead the
case's reference input (for the cases that have one: "classes", a plain page
of the same size; "prefixes", the same page without the declarations;
"manifest", a package of the same bytes in its one document).
"""
import os
import struct
import sys
import zipfile
import zlib

from adversarial_docs import filler as words
OPF_HEAD = ('<?xml version="1.0" encoding="utf-8"?>\n<package xmlns="http://www.idpf.org/2007/opf" '
            'version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
            '<dc:title>{title}</dc:title><dc:language>en</dc:language>'
            '<dc:identifier id="id">hostile</dc:identifier></metadata>\n')
NCX_HEAD = ('<?xml version="1.0" encoding="utf-8"?>\n<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" '
            'version="2005-1"><head/><docTitle><text>{title}</text></docTitle>\n')
CONTAINER = ('<?xml version="1.0"?>\n<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
             '<rootfiles><rootfile full-path="book.opf" media-type="application/oebps-package+xml"/>'
             '</rootfiles></container>\n')


def xhtml(title, body):
    return (f'<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml">'
            f'<head><title>{title}</title></head><body>\n{body}</body></html>\n')


def anchored(count, size=30):
    return "".join(f'<p id="a{k}">{words(k, size)}</p>\n' for k in range(count))


def item(ident, href, media="application/xhtml+xml"):
    return f'<item id="{ident}" href="{href}" media-type="{media}"/>\n'


def opf(title, items, spine, guide="", toc=True, head=OPF_HEAD):
    ncx = item("ncx", "toc.ncx", "application/x-dtbncx+xml") if toc else ""
    spine_attr = ' toc="ncx"' if toc else ""
    return (head.format(title=title) + f"<manifest>\n{items}{ncx}</manifest>\n"
            f"<spine{spine_attr}>{spine}</spine>\n" + (f"<guide>\n{guide}</guide>\n" if guide else "") + "</package>\n")


def nav_point(k, src, inner=""):
    return (f'<navPoint id="n{k}" playOrder="{k + 1}"><navLabel><text>Entry {k}</text>'
            f'</navLabel><content src="{src}"/>{inner}')


def ncx_deep(n):
    # Each navPoint inside the last: n levels, each naming an anchor of its own.
    points = "".join(nav_point(k, f"d.xhtml#a{k}") + "\n" for k in range(n)) + "</navPoint>" * n
    return {"d.xhtml": xhtml("Deep", anchored(n, 16)),
            "toc.ncx": NCX_HEAD.format(title="Deep") + f"<navMap>\n{points}</navMap></ncx>\n"}


def ncx_flat(n):
    points = "".join(nav_point(k, f"d.xhtml#a{k}") + "</navPoint>\n" for k in range(n))
    return {"d.xhtml": xhtml("Flat", anchored(n, 16)),
            "toc.ncx": NCX_HEAD.format(title="Flat") + f"<navMap>\n{points}</navMap></ncx>\n"}


def one_document_package(title, files, guide="", toc=True, spine='<itemref idref="d"/>'):
    files["book.opf"] = opf(title, item("d", "d.xhtml"), spine, guide, toc)
    return files


def case_ncxdeep(n, anchor):
    return "epub", one_document_package("Deep contents", ncx_deep(n))


def case_ncxflat(n, anchor):
    return "epub", one_document_package("Flat contents", ncx_flat(n))


def case_navflat(n, anchor):
    # An EPUB 3 package without NCX: its navigation document lists n entries.
    entries = "".join(f'<li><a href="d.xhtml#a{k}">Entry {k}</a></li>\n' for k in range(n))
    nav = ('<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" '
           'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body>\n'
           f'<nav epub:type="toc"><ol>\n{entries}</ol></nav></body></html>\n')
    items = (item("d", "d.xhtml") +
             '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>\n')
    head = OPF_HEAD.replace('version="2.0"', 'version="3.0"')
    return "epub", {"d.xhtml": xhtml("Flat", anchored(n, 16)), "nav.xhtml": nav,
                    "book.opf": opf("Flat navigation", items, '<itemref idref="d"/>', toc=False, head=head)}


def case_guide(n, anchor):
    guide = "".join(f'<reference type="text" title="Reference {k}" href="d.xhtml#a{k % 1000}"/>\n'
                    for k in range(n))
    return "opf", one_document_package("Guide", {"d.xhtml": xhtml("Guide", anchored(1000))}, guide, toc=False)


def case_pagelist(n, anchor):
    targets = "".join(f'<pageTarget id="p{k}" type="normal" value="{k + 1}" playOrder="{k + 1}">'
                      f'<navLabel><text>{k + 1}</text></navLabel><content src="d.xhtml#a{k % 1000}"/>'
                      f'</pageTarget>\n' for k in range(n))
    ncx = (NCX_HEAD.format(title="Pages") + '<navMap><navPoint id="n0" playOrder="1"><navLabel><text>Start'
           f'</text></navLabel><content src="d.xhtml"/></navPoint></navMap>\n<pageList>\n{targets}</pageList></ncx>\n')
    return "opf", one_document_package("Pages", {"d.xhtml": xhtml("Pages", anchored(1000)), "toc.ncx": ncx})


def case_links(n, anchor):
    # 1,000 documents, each with n / 1,000 anchors and as many links to
    # anchors of other documents, every anchor named once.
    docs, per = 1000, max(1, n // 1000)
    files = {}
    for d in range(docs):
        body = "".join(f'<p id="a{k}">{words(d + k, 12)} <a href="d{(d * 7 + k + 1) % docs}.xhtml#a{k}">'
                       f'link {k}</a></p>\n' for k in range(per))
        files[f"d{d}.xhtml"] = xhtml(f"Part {d}", body)
    items = "".join(item(f"d{d}", f"d{d}.xhtml") for d in range(docs))
    spine = "".join(f'<itemref idref="d{d}"/>' for d in range(docs))
    files["book.opf"] = opf("Links", items, spine, toc=False)
    return "epub", files


def case_manifest(n, anchor):
    # n documents in the manifest, one of them in the spine; the anchor is a
    # plain package of the same bytes: the same bodies in the one document.
    bodies = [f"<p>{words(k, 120)}</p>\n" for k in range(n)]
    if anchor:
        files = {"d.xhtml": xhtml("Read", anchored(20) + "".join(bodies))}
        items = item("d", "d.xhtml")
    else:
        files = {f"m{k}.xhtml": xhtml(f"Unread {k}", body) for k, body in enumerate(bodies)}
        files["d.xhtml"] = xhtml("Read", anchored(20))
        items = item("d", "d.xhtml") + "".join(item(f"m{k}", f"m{k}.xhtml") for k in range(n))
    files["book.opf"] = opf("Manifest", items, '<itemref idref="d"/>', toc=False)
    # A package folder: an EPUB of more than 65,535 members is not unpacked.
    return "opf", files


def case_spine(n, anchor):
    return "opf", one_document_package("Spine", {"d.xhtml": xhtml("Spine", anchored(20))}, toc=False,
                                       spine='<itemref idref="d"/>' * n)


def page(title, body, head="", root="<html>"):
    return f"{root}<head><title>{title}</title>{head}</head><body>\n{body}</body></html>\n"


def plain_page(size):
    parts, total, i = [], 0, 0
    while total < size:
        p = "<p>" + " ".join(words(i * 10 + k) for k in range(10)) + "</p>\n"
        parts.append(p)
        total += len(p)
        i += 1
    return page("Plain", "".join(parts))


def case_classes(n, anchor):
    classes = " ".join(f"c{k}" for k in range(n))
    rules = "".join(f".c{k} {{ margin-left: {k % 7}px }}\n" for k in range(n))
    text = page("Classes", f'<p class="{classes}">{words(n, 200)}</p>\n', f"<style>\n{rules}</style>")
    return "html", {"page.html": plain_page(len(text)) if anchor else text}


def case_prefixes(n, anchor):
    # 50,000 paragraphs under a root that declares n prefixes.
    root = "<html>" if anchor else "<html " + " ".join(f'xmlns:p{k}="urn:x-space:{k}"' for k in range(n)) + ">"
    body = "".join(f"<p>{words(k, 20)}</p>\n" for k in range(50000))
    return "html", {"page.html": page("Prefixes", body, root=root)}


def case_inflections(n, anchor):
    forms = "".join(f'<idx:iform name="f" value="form{k}"/>' for k in range(n))
    body = f'<idx:entry name="w"><idx:orth>word<idx:infl>{forms}</idx:infl></idx:orth> a word.</idx:entry>\n'
    return "html", {"page.html": page("Inflections", body)}


def case_options(n, anchor):
    options = "".join(f'<option value="v{k}">Option {k}</option>\n' for k in range(n))
    body = f'<form name="f" action="/go"><select name="s">\n{options}</select></form>\n'
    return "html", {"page.html": page("Options", body)}


def case_stylerules(n, anchor):
    rules = "".join(f".rule{k} {{ color: red; margin-left: {k % 9}px }}\n" for k in range(n))
    return "html", {"page.html": page("Rules", f"<p class=\"rule7\">{words(1, 80)}</p>\n", f"<style>\n{rules}</style>")}


def case_script(n, anchor):
    lines = "".join(f"var v{k} = {k} + 1;\n" for k in range(n))
    body = f'<script type="text/javascript">\n{lines}</script>\n<p>{words(1, 80)}</p>\n'
    return "html", {"page.html": page("Script", body)}


def png(width, height, rows):
    """A 1-bit greyscale picture whose data holds `rows` blank rows."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = (b"\x00" + b"\x00" * ((width + 7) // 8)) * rows
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def case_pngbig(n, anchor):
    # A whole picture of n x n pixels.
    return "html", {"page.html": page("Picture", '<p><img src="big.png" alt="big"/></p>\n'),
                    "big.png": png(n, n, n)}


def case_pngclaim(n, anchor):
    # A header that claims n x n pixels followed by one row of data.
    return "html", {"page.html": page("Picture", '<p><img src="big.png" alt="big"/></p>\n'),
                    "big.png": png(n, n, 1)}


CASES = {
    "ncxdeep": case_ncxdeep, "classes": case_classes, "prefixes": case_prefixes, "guide": case_guide,
    "pngbig": case_pngbig, "pngclaim": case_pngclaim, "ncxflat": case_ncxflat, "navflat": case_navflat,
    "pagelist": case_pagelist,
    "links": case_links, "manifest": case_manifest, "inflections": case_inflections, "options": case_options,
    "stylerules": case_stylerules, "script": case_script, "spine": case_spine,
}
ENTRY = {"epub": "book.epub", "opf": "book.opf", "html": "page.html"}


def main():
    folder, name, scale = sys.argv[1], sys.argv[2], int(sys.argv[3])
    kind, files = CASES[name](scale, "--anchor" in sys.argv[4:])
    os.makedirs(folder, exist_ok=True)
    unpacked = sum(len(v.encode() if isinstance(v, str) else v) for v in files.values())
    if kind == "epub":
        with zipfile.ZipFile(os.path.join(folder, ENTRY[kind]), "w") as book:
            book.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
            book.writestr("META-INF/container.xml", CONTAINER, zipfile.ZIP_DEFLATED)
            for path, content in files.items():
                book.writestr(path, content, zipfile.ZIP_DEFLATED)
        unpacked += len(CONTAINER) + 20
    else:
        for path, content in files.items():
            with open(os.path.join(folder, path), "wb") as out:
                out.write(content.encode() if isinstance(content, str) else content)
    print(os.path.join(folder, ENTRY[kind]), unpacked)


if __name__ == "__main__":
    main()
