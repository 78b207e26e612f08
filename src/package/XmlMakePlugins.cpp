/*
 * Turns a plug-in id into a built-in plug-in object and settles which audio file a book item
 * points at. The audio plug-in reads its step's attributes through one helper, derives a source
 * path and an "ogg" sibling from "href", and looks on disk for the sibling. The outcome is a
 * single manifest entry. The host pointer is tested before use, so these methods also work with
 * none attached.
 */
#include "package/XmlMakePlugins.h"

#include <sys/stat.h>

#include "core/Escaping.h"
#include "markup/XmlParser.h"
#include "package/XmlMake.h"
#include "package/XmlMakeComPlugin.h"
#include "package/XmlMakeText.h"
#include "package/XmlMakeTocPlugin.h"
#include "package/XmlMakeXslPlugin.h"

namespace package {

namespace {

// Copies the attribute before decoding its XML escapes, so the item document keeps its text. False
// means no document, no valid node or no such attribute; an empty value still gives true.
bool StepAttribute(const PluginItemContext& context, const char16_t* name, core::String& out) {
    if (!context.itemDocument || !context.itemDocument->IsValidHandle(context.stepNode)) return false;
    const core::String* value = names::AttributeRef(*context.itemDocument, context.stepNode, name);
    if (!value) return false;
    names::CopyValue(*value, out);
    core::ConvertXmlEscapes(out, false);
    out.SelectAll();
    return true;
}

}  // namespace

std::u16string PluginLinePrefix(const std::u16string& pluginId, const std::u16string& itemId) {
    static const std::u16string kTemplate = u"plugin(%1), item(%2): ";
    std::u16string out;
    for (size_t i = 0; i < kTemplate.size(); ++i) {
        if (kTemplate[i] == u'%' && i + 1 < kTemplate.size() && (kTemplate[i + 1] == u'1' || kTemplate[i + 1] == u'2')) {
            out += kTemplate[i + 1] == u'1' ? pluginId : itemId;
            // Skips the digit too; inserted text is never rescanned, so ids "a%2" and "x" give
            // "plugin(a%2), item(x): ".
            ++i;
        } else {
            out += kTemplate[i];
        }
    }
    return out;
}

// Case is ignored throughout. "cmd:" and "com:" match as prefixes, the others only as whole ids:
// "TOC" is found, "toc2" gives null.
std::unique_ptr<XmlMakePlugin> CreateBuiltInPlugin(const core::String& id) {
    const std::u16string name = xmltext::Wide(id);
    if (xmltext::StartsWithNoCase(name, u"cmd:")) return std::make_unique<CommandPlugin>();
    if (xmltext::StartsWithNoCase(name, u"com:")) return CreateComPlugin(id);
    if (xmltext::EqualsNoCase(name, u"apply-xsl")) return std::make_unique<XslApplyPlugin>();
    if (xmltext::EqualsNoCase(name, u"toc")) return std::make_unique<XmlMakeTocPlugin>();
    if (xmltext::EqualsNoCase(name, u"audio-convert")) return std::make_unique<AudioConvertPlugin>();
    return nullptr;
}

bool AudioConvertPlugin::GetPaths(const PluginItemContext& context, core::String& source, core::String& target) {
    core::String href;
    // A missing "href" still returns true with empty paths; DeclareEntries detects it by the empty
    // source.
    if (!StepAttribute(context, u"href", href)) href = core::String(u"");
    core::String decoded;
    // Percent escapes come after XML escapes: "a&amp;b%20c.wav" becomes "a&b c.wav".
    core::DecodeUrlPath(href, decoded);
    decoded.SelectAll();
    std::u16string path = xmltext::Wide(decoded);
    source = xmltext::Narrowless(path);
    // The extension of the file name becomes "ogg"; a name without one
    // stays as it is.
    const size_t slash = path.find_last_of(u"/\\");
    const size_t dot = path.rfind(u'.');
    // The dot must follow the last separator: "a.b/song.wav" becomes "a.b/song.ogg", while
    // "a.b/song" is unchanged.
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) {
        path = path.substr(0, dot + 1) + u"ogg";
    }
    target = xmltext::Narrowless(path);
    return true;
}

bool AudioConvertPlugin::DeclareEntries(const PluginItemContext& context, XmlMakeEntryList& entries) {
    core::String source, target, id;
    GetPaths(context, source, target);
    if (!StepAttribute(context, u"id", id)) id = core::String(u"");
    if (source.IsEmpty() || id.IsEmpty()) return false;
    // Nothing converts audio here: the book gets the Ogg file only when one
    // is already there, else the source itself. Either is a manifest file,
    // not a product, so no step runs and nothing is written or deleted.
    const std::u16string ogg = xmltext::Resolve(context.packagePath, true, xmltext::Wide(target));
    struct stat info {};
    // The NUL test comes first because c_str() would end the path there and stat another file. A
    // source already ending in "ogg", in any case, takes the other branch and keeps its own media
    // type.
    const bool haveOgg = ogg.find(u'\0') == std::u16string::npos &&
                         ::stat(xmltext::Native(ogg).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                         !xmltext::EqualsNoCase(xmltext::Wide(source), xmltext::Wide(target));
    XmlMakeEntry entry;
    entry.kind = kManifestFileEntry;
    entry.id = id;
    if (haveOgg) {
        entry.path = target;
        entry.mediaType = core::String(u"audio/mpeg");
    } else {
        entry.path = source;
        core::String mediaType;
        if (!StepAttribute(context, u"media-type", mediaType) || mediaType.IsEmpty())
            mediaType = core::String(u"audio/mpeg");
        entry.mediaType = mediaType;
        // Warning level, so the line does not fail the step.
        if (host_) {
            core::String line(u"no audio conversion here, the source file is kept: ");
            line.Append(source);
            line.SelectAll();
            host_->Log(this, &context, kLogWarning, line);
        }
    }
    entries.push_back(std::move(entry));
    return true;
}

// Reports the source's size in bytes as both position and weight, or 0 for both when it is not a
// regular file.
void AudioConvertPlugin::PreBuild(const PluginItemContext& context) {
    core::String source, target;
    GetPaths(context, source, target);
    const std::u16string path = xmltext::Resolve(context.packagePath, true, xmltext::Wide(source));
    struct stat info {};
    uint32_t size = 0;
    if (::stat(xmltext::Native(path).c_str(), &info) == 0 && S_ISREG(info.st_mode)) size = uint32_t(info.st_size);
    if (host_) host_->SetProgress(this, &context, size, size);
}

}  // namespace package
