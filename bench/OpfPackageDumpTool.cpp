// Prints every answer of opened packages, so that two builds of the package
// reader can be compared on the same files (diff their outputs). Each
// String is printed with its code page, its kind and the bytes of its range.
// Opening writes nothing beside a package; the tool runs no build.
// Usage: OpfPackageDumpTool PACKAGE...

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/Storage.h"
#include "core/String.h"
#include "core/StringPair.h"
#include "package/OpfPackage.h"

namespace {

// Writes one String as a single line: label, code page, kind, then the bytes of its range in
// quotes. Offsets count bytes, not characters, so a UTF-16 "A" held as 41 00 comes out as A\x00.
void Put(const char* label, const core::String& text) {
    std::printf("%s [%d/%d] \"", label, int(text.CodePage()), int(text.Kind()));
    // The range is clamped to the bytes that exist, so a negative start reads from 0 and an end
    // past Length() stops there. A start at or beyond the end prints an empty pair of quotes.
    const int32_t start = std::max(text.RangeStart(), 0);
    const int32_t end = std::min(text.RangeEnd(), text.Length());
    // The buffer is tested in the loop condition, so a String without one still prints its code
    // page and kind.
    for (int32_t i = start; text.Buffer() && i < end; ++i) {
        const uint8_t byte = uint8_t(text.Buffer()[i]);
        // The backslash and the quote are escaped along with control and high bytes. A line break
        // inside a value then cannot split the line, and a literal \x0A in the text (printed as
        // \x5Cx0A) stays distinct from a real byte 0A.
        if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"')
            std::putchar(byte);
        else
            std::printf("\\x%02X", byte);
    }
    std::printf("\"\n");
}

// Widens each char to one UTF-16 unit without decoding, so the text must be plain ASCII; this
// holds for file names from the command line too.
core::String Ascii(const char* text) {
    std::u16string units(text, text + std::char_traits<char>::length(text));
    return core::String(units.c_str());
}

// Runs the queries in a fixed order on one package and prints found flags next to the strings, so
// that a difference in either shows up in a diff. Calls that only read come first and the spine
// move comes last, because later answers may depend on it.
void Dump(const char* file) {
    std::printf("== %s\n", file);
    package::OpfPackage package;
    const bool opened = package.Open(Ascii(file));
    // The result of Open is printed but does not end the dump: the answers of a package that
    // failed to open are compared as well.
    std::printf("open %d error %d engine %d nodes %u\n", int(opened), int(package.Status().lastError),
                int(package.Engine().Status().lastError), unsigned(package.NodeCount()));
    // These are raw node numbers, so two builds agree here only if they also number the nodes
    // alike.
    std::printf("sections %u %u %u %u %u %u\n", package.ManifestNode(), package.SpineNode(), package.MetadataNode(),
                package.DcMetadataNode(), package.XMetadataNode(), package.GuideNode());
    core::String text, href, mediaType, id, idref, linear;
    for (const char* prefix : {"dc", "", "x"}) {
        for (const char* name : {"Title", "Language", "Creator", "Subject", "Identifier", "DatabaseName", "meta"}) {
            // The index asks for the first, second and later matches until the call answers false.
            // The limit of 1000 ends the loop even if a reader never does.
            for (int32_t i = 0; i < 1000; ++i) {
                text = core::String();
                if (!package.GetMetadataTextWhere(Ascii(prefix), Ascii(name), text, i)) break;
                std::printf("meta %s:%s %d ", prefix, name, int(i));
                Put("", text);
            }
            for (const char* attribute : {"BASICCode", "scheme", "opf:role", "refines", "id"}) {
                // Counts matches separately for each attribute, again from 0 and with the same
                // limit.
                for (int32_t i = 0; i < 1000; ++i) {
                    text = core::String();
                    if (!package.GetMetadataAttribute(Ascii(prefix), Ascii(name), Ascii(attribute), text, i)) break;
                    std::printf("attr %s:%s@%s %d ", prefix, name, attribute, int(i));
                    Put("", text);
                }
            }
        }
    }
    for (const char* name : {"DatabaseName", "Title", "output"}) {
        text = core::String();
        const bool found = package.GetMetadataText(Ascii(name), text);
        // The text is printed on a miss too, since what a failed call leaves in its output
        // argument is part of the answer. It was emptied before the call, so nothing from the
        // previous name can show through.
        std::printf("xmeta %s %d ", name, int(found));
        Put("", text);
    }
    for (const char* name : {"cover", "Cover", "generator"}) {
        text = core::String();
        const bool found = package.GetMetaContent(Ascii(name), text);
        std::printf("metacontent %s %d ", name, int(found));
        Put("", text);
    }
    // Start values that stand out: a setting that ReadOutputSettings leaves untouched prints as 9
    // or -9 instead of passing for a real 0.
    uint8_t asp = 9, keep = 9;
    int32_t contentType = -9;
    package::AudioOutputSettings audio;
    package.ReadOutputSettings(&asp, &keep, &contentType, &audio);
    std::printf("output %d %d %d audio %d\n", int(asp), int(keep), int(contentType), int(audio.present));
    Put(" maxBitRate", audio.maxBitRate);
    Put(" maxFrequency", audio.maxFrequency);
    Put(" maxChannels", audio.maxChannels);
    Put(" oggPassThrough", audio.oggPassThrough);
    core::String title, type, onclick;
    const int32_t guides = package.CountGuideReferences();
    std::printf("guide %d\n", int(guides));
    // Goes one index past the end on purpose, to record the answer to an index out of range: with
    // 3 references it asks for 0 to 3. The four strings are not cleared between rounds, so a value
    // that a call does not write repeats the one before.
    for (int32_t i = 0; i <= guides; ++i) {
        const bool found = package.GetGuideReference(i, title, href, type, onclick);
        std::printf(" ref %d %d\n", int(i), int(found));
        Put("  title", title);
        Put("  href", href);
        Put("  type", type);
        Put("  onclick", onclick);
    }
    std::printf("spine %d\n", int(package.CountSpineItems()));
    for (int32_t cursor = 0;;) {
        href = core::String();
        mediaType = core::String();
        const int32_t before = cursor;
        const bool found = package.GetSpineItem(cursor, href, mediaType, &idref, &linear);
        // The walk ends when the cursor stands still, not when the call answers false. An entry
        // that is passed over with a false answer is therefore printed as well, with found as 0.
        if (cursor == before) break;
        std::printf(" item %d %d\n", int(cursor), int(found));
        Put("  href", href);
        Put("  type", mediaType);
        Put("  idref", idref);
        Put("  linear", linear);
    }
    // Both spellings of toc are asked for, so the output shows whether upper and lower case
    // matter.
    for (const char* name : {"toc", "page-map", "TOC"}) {
        href = core::String();
        const bool found = package.GetSpineAttributeItem(Ascii(name), href);
        std::printf("spineattr %s %d ", name, int(found));
        Put("", href);
    }
    const int32_t items = package.CountManifestItems();
    std::printf("manifest %d\n", int(items));
    // Includes one index past the end, as for the guide. Each id is then looked up again by name,
    // which sets the answer by position beside the answer by id; where an id occurs twice, the
    // output shows which item the lookup picks.
    for (int32_t i = 0; i <= items; ++i) {
        id = core::String();
        href = core::String();
        mediaType = core::String();
        const bool found = package.GetManifestItem(i, id, href, mediaType);
        std::printf(" item %d %d\n", int(i), int(found));
        Put("  id", id);
        Put("  href", href);
        Put("  type", mediaType);
        core::String lookHref, lookType;
        const bool looked = package.LookupManifestItem(id, lookHref, lookType);
        std::printf("  lookup %d %u\n", int(looked), package.FindManifestNode(id));
        Put("  lhref", lookHref);
        Put("  ltype", lookType);
    }
    // Backwards too: the position cache must not change answers.
    for (int32_t i = items - 1; i >= 0 && i >= items - 50; --i) {
        // At most the last 50 items are read: with 120 items, 119 down to 70. Only the id is
        // printed, so only the id is cleared.
        id = core::String();
        package.GetManifestItem(i, id, href, mediaType);
        std::printf(" back %d ", int(i));
        Put("", id);
    }
    for (const char* kind : {"toc", "TOC", "cover"}) {
        href = core::String();
        mediaType = core::String();
        const uint32_t node = package.FindManifestItemByType(Ascii(kind), mediaType, href);
        std::printf("bytype %s %u\n", kind, node);
        Put(" href", href);
        Put(" type", mediaType);
    }
    core::Storage<core::String> paths, types;
    // The lists are filled while the argument is evaluated, before the loop reads their sizes.
    // Both are read with the same index, so each path needs a type at the same place.
    std::printf("resources %d\n", int(package.ListResourceFiles(paths, types)));
    for (uint32_t i = 0; i < paths.Size(); ++i) {
        Put(" path", *paths.Get(uint32_t(i)));
        Put(" type", *types.Get(uint32_t(i)));
    }
    core::Storage<core::String> asp2;
    std::printf("asp %d\n", int(package.ListAspPages(asp2)));
    for (uint32_t i = 0; i < asp2.Size(); ++i) Put(" path", *asp2.Get(uint32_t(i)));
    core::Storage<core::StringPair> sounds;
    std::printf("audio %d\n", int(package.ListSpineAudio(sounds)));
    for (uint32_t i = 0; i < sounds.Size(); ++i) {
        Put(" href", sounds.Get(uint32_t(i))->first);
        Put(" title", sounds.Get(uint32_t(i))->second);
    }
    // A reference into the engine, not a copy, so it is read completely before the move below can
    // change the package.
    const auto& entries = package.Engine().Entries();
    std::printf("entries %zu products %d steps %zu\n", entries.size(), int(package.Engine().CountProducts()),
                package.Engine().BuildOrder().size());
    for (const auto& entry : entries) {
        std::printf(" entry %d %u %u\n", int(entry.kind), entry.itemNode, entry.stepNode);
        Put("  id", entry.id);
        Put("  path", entry.path);
        Put("  type", entry.mediaType);
    }
    for (const auto& step : package.Engine().BuildOrder()) std::printf(" step %u %u\n", step.item, step.step);
    // Kept behind the listings above, because it can change the spine they print. A package
    // without the id item1 is dumped too, and the answer to that is printed as well.
    std::printf("moved %d\n", int(package.MoveSpineItemToEnd(Ascii("item1"))));
    std::printf("spine after move %d\n", int(package.CountSpineItems()));
    for (int32_t cursor = 0;;) {
        const int32_t before = cursor;
        href = core::String();
        const bool found = package.GetSpineItem(cursor, href, mediaType, &idref);
        if (cursor == before) break;
        std::printf(" %d %d ", int(cursor), int(found));
        Put("", href);
    }
    // Set against the "open" line at the top, this shows whether the queries or the move changed
    // the error or the number of nodes.
    std::printf("final error %d nodes %u\n", int(package.Status().lastError), unsigned(package.NodeCount()));
}

}  // namespace

// Each file gets a package of its own. The exit code is 0 even when a package does not open; that
// shows only in the "open" line.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) Dump(argv[i]);
    return 0;
}
