#!/usr/bin/env python3
"""book_generator.py WORK MEGABYTES: writes the benchmark books of
package-book.sh and epub-book.sh into WORK: html/book.html (the text as one
file), package/ (200 XHTML chapter files, 50 images, an NCX and a guide) and
small/ (a 400 KB package of 20 files and 5 images)."""
import os, re, struct, sys, zlib
work, megabytes = sys.argv[1], int(sys.argv[2])
words = ("lamp tide keeper ledger winter harbour signal beacon gallery storm rope "
         "chart compass lantern shore island north wind boat night").split()
def sentence(n):
    return " ".join(words[(n * 7 + k * 3) % len(words)] for k in range(12)).capitalize() + "."

def chapters(target, files):
    """The chapters of html-book.sh, and the file each one goes to."""
    blocks, size, chapter = [], 0, 0
    while size < target:
        parts = [f"<h2 id=\"c{chapter}\">Chapter {chapter}</h2>\n"]
        for p in range(20):
            text = " ".join(sentence(chapter + p + s) for s in range(6))
            to = (chapter * 7 + p) % (chapter + 1)
            link = f" See <a href=\"@{to}@#c{to}\">an earlier chapter</a>." if p % 4 == 0 else ""
            parts.append(f"<p>{text}{link}</p>\n")
            if p % 7 == 3:
                items = "".join(f"<li>{sentence(chapter + p + i)}</li>" for i in range(5))
                parts.append(f"<ul>{items}</ul>\n<ol>{items}</ol>\n")
        parts.append("<zel:pagebreak/>\n")
        block = "".join(parts)
        blocks.append(block)
        size += len(block)
        chapter += 1
    per_file = -(-len(blocks) // files)
    return blocks, per_file

def png(seed):
    w, h = 32, 32
    raw = b"".join(b"\x00" + bytes([(seed * 5 + y) % 256, 90, 160]) * w for y in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

def write_html(path, blocks):
    with open(path, "w") as out:
        out.write("<html><head><title>Benchmark Book</title>"
                  "<meta name=\"Author\" content=\"First Writer; Second Writer\"></head><body>\n")
        for block in blocks:
            out.write(re.sub(r"@\d+@", "", block))
        out.write("</body></html>\n")

def write_package(folder, blocks, per_file, files, images):
    names = []
    os.makedirs(os.path.join(folder, "images"), exist_ok=True)
    for i in range(images):
        with open(os.path.join(folder, "images", f"img{i}.png"), "wb") as out:
            out.write(png(i))
    count = -(-len(blocks) // per_file)
    for f in range(count):
        name = f"ch{f:03d}.xhtml"
        names.append(name)
        body = "".join(blocks[f * per_file:(f + 1) * per_file])
        body = re.sub(r"@(\d+)@", lambda m: f"ch{int(m.group(1)) // per_file:03d}.xhtml", body)
        if f < images:
            body = f"<p><img src=\"images/img{f}.png\" alt=\"plate {f}\"/></p>\n" + body
        with open(os.path.join(folder, name), "w") as out:
            out.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Part</title></head><body>\n")
            out.write(body.replace("<zel:pagebreak/>", "<zel:pagebreak></zel:pagebreak>"))
            out.write("</body></html>\n")
    items = "".join(f"<item id=\"c{f}\" href=\"{n}\" media-type=\"application/xhtml+xml\"/>\n"
                    for f, n in enumerate(names))
    items += "".join(f"<item id=\"i{i}\" href=\"images/img{i}.png\" media-type=\"image/png\"/>\n"
                     for i in range(images))
    items += "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
    spine = "".join(f"<itemref idref=\"c{f}\"/>" for f in range(len(names)))
    with open(os.path.join(folder, "book.opf"), "w") as out:
        out.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                  "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
                  "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                  "<dc:title>Benchmark Book</dc:title><dc:creator>First Writer; Second Writer</dc:creator>"
                  "<dc:language>en</dc:language></metadata>\n"
                  f"<manifest>\n{items}</manifest><spine toc=\"ncx\">{spine}</spine>"
                  "<guide><reference type=\"start\" title=\"Start\" href=\"ch000.xhtml\"/>"
                  "<reference type=\"text\" title=\"Text\" href=\"ch000.xhtml#c0\"/></guide></package>\n")
    points = "".join(f"<navPoint id=\"n{f}\" playOrder=\"{f + 1}\"><navLabel><text>Part {f}</text></navLabel>"
                     f"<content src=\"{n}\"/></navPoint>\n" for f, n in enumerate(names))
    with open(os.path.join(folder, "toc.ncx"), "w") as out:
        out.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                  "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><head/>"
                  f"<docTitle><text>Benchmark Book</text></docTitle><navMap>\n{points}</navMap></ncx>\n")

blocks, per_file = chapters(megabytes * 1000 * 1000, 200)
write_html(os.path.join(work, "html", "book.html"), blocks)
write_package(os.path.join(work, "package"), blocks, per_file, 200, 50)
small, small_per_file = chapters(400 * 1000, 20)
write_package(os.path.join(work, "small"), small, small_per_file, 20, 5)
