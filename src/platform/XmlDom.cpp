/*
 * Parses XML, joins documents, runs XSLT stylesheets and serialises the results through libxml2
 * and libxslt, with file reads confined to a root folder and limits on heap and running time.
 * SetUp installs the process-wide hooks once: allocator, error handlers, loaders and access
 * checks. Each operation places a Scope on its stack and links it to the thread through
 * ScopeGuard; the hooks look there for the root and leave refusals and errors in it. Parse and
 * TransformNode compare the number of refusals before and after the library call and fail when it
 * has grown, even if a document came back. A successful transformation hands its output tree and
 * stylesheet together to an XmlDomResult.
 */
#include "platform/XmlDom.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <libxml/HTMLtree.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include "platform/Utf8.h"

namespace platform {

struct XmlDomDocument::Impl {
    xmlDocPtr doc = nullptr;
    ~Impl() {
        if (doc) xmlFreeDoc(doc);
    }
    // Takes ownership of the new tree and frees the one held; null just empties the holder.
    void Replace(xmlDocPtr next) {
        if (doc) xmlFreeDoc(doc);
        doc = next;
    }
};

// Owns an output tree together with the stylesheet that made it, because serialising reads the
// output settings from the stylesheet.
struct XmlDomResult::Impl {
    xmlDocPtr output = nullptr;
    xsltStylesheetPtr style = nullptr;
    ~Impl() { Reset(nullptr, nullptr); }
    void Reset(xmlDocPtr nextOutput, xsltStylesheetPtr nextStyle) {
        if (output) xmlFreeDoc(output);
        if (style) xsltFreeStylesheet(style);
        output = nextOutput;
        style = nextStyle;
    }
};

namespace {

// ---------------------------------------------------------------------------
// The libraries' heap, counted, so that a transformation can be stopped
// before it holds too much; a hard cap refuses allocations beyond it.

constexpr uint64_t kHardHeapBytes = uint64_t(400) << 20;
// Usable bytes in the libraries' live blocks, summed over all threads and documents, so the limit
// in Watch also counts documents loaded before the transformation.
std::atomic<uint64_t> g_live{0};
// Successful opens in ConfinedRead, counted before the file's type and size are checked.
std::atomic<uint64_t> g_opened{0};
std::atomic<XmlDomDocument::OpenObserver> g_openObserver{nullptr};
std::atomic<int> g_limitSeconds{XmlDomDocument::kTransformSeconds};
std::atomic<uint64_t> g_limitBytes{XmlDomDocument::kTransformBytes};

// The blocks are counted by their usable size, so no header is needed.
void* CountedMalloc(size_t size) {
    // The size is tested alone first, so that the addition after it cannot wrap around.
    if (size > kHardHeapBytes || g_live.load(std::memory_order_relaxed) + size > kHardHeapBytes) return nullptr;
    void* block = std::malloc(size);
    if (block) g_live.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
    return block;
}

void CountedFree(void* block) {
    if (!block) return;
    // The usable size has to be read while the block still exists.
    g_live.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
    std::free(block);
}

void* CountedRealloc(void* block, size_t size) {
    if (!block) return CountedMalloc(size);
    const size_t old = malloc_usable_size(block);
    // Only growth is held against the cap, so a block can still shrink when the heap is full. On a
    // refusal the old block stays valid and belongs to the caller, as with realloc.
    if (size > old && (size > kHardHeapBytes || g_live.load(std::memory_order_relaxed) + (size - old) > kHardHeapBytes))
        return nullptr;
    void* moved = std::realloc(block, size);
    if (!moved) return nullptr;
    // Added before the old size is taken off, so the unsigned counter does not pass through a
    // value below zero.
    g_live.fetch_add(malloc_usable_size(moved), std::memory_order_relaxed);
    g_live.fetch_sub(old, std::memory_order_relaxed);
    return moved;
}

// The copy must come from CountedMalloc, since the libraries free it through CountedFree, which
// subtracts its size.
char* CountedStrdup(const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(CountedMalloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// ---------------------------------------------------------------------------
// The operation in progress on this thread: where reads may go, where
// refusals and errors are recorded.

struct Scope {
    const std::string* root = nullptr;  // real folder; empty: no reads
    // The document's own list, to which Refuse appends; with null, refusals go unrecorded.
    std::vector<std::u16string>* refusals = nullptr;
    // Loading.
    XmlDomParseError* parseError = nullptr;
    // The parser at work, set and restored by ParseBytes, from which OnStructuredError takes the
    // error's position.
    xmlParserCtxtPtr parser = nullptr;
    std::string_view original;  // the bytes parsed, when they are UTF-8
    bool parseFailed = false;
    // Transforming.
    bool transforming = false;
    // Raw text gathered by OnGenericError, later searched by ReadMessages.
    std::string messages;
    bool structuredError = false;
    std::string structuredText, structuredSource;
    // Kept for OnAddCall, whose arguments carry no transformation context.
    xsltTransformContextPtr context = nullptr;
    timespec deadline{};
    uint32_t ticks = 0;
    // Not empty once Watch has ended the run; it then outranks every other cause of failure.
    std::string stopReason;
    Scope* previous = nullptr;
};

// One chain of scopes per thread, so that operations on different threads do not mix their roots
// or errors.
thread_local Scope* t_scope = nullptr;

// Makes a scope current for the guard's lifetime and then brings back the one before it. The guard
// holds a reference, so the scope must be declared first and outlive it.
class ScopeGuard {
public:
    explicit ScopeGuard(Scope& scope) : scope_(scope) {
        scope_.previous = t_scope;
        t_scope = &scope_;
    }
    ~ScopeGuard() { t_scope = scope_.previous; }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    Scope& scope_;
};

std::u16string Utf16Of(std::string_view text) {
    // UTF-8 never decodes to more units than it has bytes, so this is room enough; the excess is
    // cut off afterwards.
    std::u16string out(text.size(), u'\0');
    const int32_t n = Utf8ToUtf16(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()), out.data());
    out.resize(size_t(std::max(n, 0)));
    return out;
}

std::string Utf8Of(const std::u16string& text) {
    // The counting pass gives the exact size, with lone surrogates already counted as the three
    // bytes of U+FFFD.
    std::string out(size_t(Utf16ToUtf8Length(text.data(), int32_t(text.size()))), '\0');
    Utf16ToUtf8(text.data(), int32_t(text.size()), reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

void Refuse(const char* what, std::string_view target) {
    Scope* scope = t_scope;
    if (!scope || !scope->refusals) return;
    // Limits the bytes quoted from the address. A character split by the cut becomes U+FFFD in the
    // conversion.
    if (target.size() > 300) target = target.substr(0, 300);
    std::u16string line = Utf16Of(what) + Utf16Of(target);
    if (!scope->refusals->empty() && scope->refusals->back() == line) return;
    if (scope->refusals->size() < 64) scope->refusals->push_back(std::move(line));
}

// A URL scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool HasScheme(std::string_view uri) {
    // The cast matters: isalpha is undefined for the negative values that bytes above 0x7F can
    // have as char. An absolute path starts with "/" and so has no scheme.
    if (uri.empty() || !std::isalpha(static_cast<unsigned char>(uri[0]))) return false;
    for (size_t i = 1; i < uri.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(uri[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes exactly once: "%2541" becomes "%41", not "A". A "%" without two hexadecimal digits after
// it is kept as it stands.
std::string Unescape(std::string_view uri) {
    std::string out;
    out.reserve(uri.size());
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() && HexValue(uri[i + 1]) >= 0 && HexValue(uri[i + 2]) >= 0) {
            out += char(HexValue(uri[i + 1]) * 16 + HexValue(uri[i + 2]));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

// A path as a URL: every byte but unreserved ones and "/" escaped, so that
// one decoding gives the path back.
std::string EscapePath(std::string_view path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            // A space, 0x20, becomes "%20"; a character of several bytes gets one escape for each
            // byte.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Whether the path names something below the folder (never the folder
// itself: a folder is no file to read).
bool IsBelow(const std::filesystem::path& folder, const std::filesystem::path& path) {
    if (folder.empty() || path.empty()) return false;
    auto f = folder.begin();
    auto p = path.begin();
    // Compares whole components, so "/a/bc" is not taken to be below "/a/b" as a plain text prefix
    // would be.
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;
        if (p == path.end() || *f != *p) return false;
    }
    for (; p != path.end(); ++p) {
        if (!p->empty()) return true;
    }
    return false;
}

// Whether the plain path may be read: its real path lies inside the root.
// Records a refusal line when not.
bool MayRead(const std::string& path, std::string& real) {
    Scope* scope = t_scope;
    // A NUL would end the path early in the system call, so the file opened would differ from the
    // path that was checked.
    if (path.empty() || path.find('\0') != std::string::npos || path[0] != '/') {
        Refuse("refused to read a path that is not absolute: ", path);
        return false;
    }
    // An unset root permits no reads at all.
    if (!scope || !scope->root || scope->root->empty()) {
        Refuse("refused to read outside the package: ", path);
        return false;
    }
    std::error_code error;
    // Resolves links and ".." before the comparison, so a link inside the root that leads out of
    // it is judged by where it ends. The last parts of the path need not exist.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    if (error || !IsBelow(std::filesystem::path(*scope->root), canonical.lexically_normal())) {
        Refuse("refused to read outside the package: ", path);
        return false;
    }
    // The caller opens this resolved path, not the one it was given, so that the check applies to
    // the name used.
    real = canonical.lexically_normal().string();
    return true;
}

// The one confined loader: a plain path (a URL decoded once) inside the
// root, a regular file, read whole.
bool ConfinedRead(std::string_view uri, std::string& bytes) {
    if (HasScheme(uri)) {
        Refuse("refused a network or URL address: ", uri);
        return false;
    }
    // The scheme test comes first, on the raw address; decoding may then produce a ":" that is
    // simply part of a file name.
    const std::string path = Unescape(uri);
    std::string real;
    if (!MayRead(path, real)) return false;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOFOLLOW makes it
    // fail if the last component is a link after all.
    const int fd = ::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    g_opened.fetch_add(1, std::memory_order_relaxed);
    // The observer runs on the reading thread, with the resolved path, before the file's type is
    // known.
    if (const XmlDomDocument::OpenObserver observer = g_openObserver.load()) observer(real);
    struct stat info {};
    // Asks the open descriptor rather than the path, so the answer describes the very file that
    // will be read. Folders, devices and files above the limit fail here.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && uint64_t(info.st_size) <= XmlDomDocument::kMaxFileBytes;
    if (ok) {
        bytes.resize(size_t(info.st_size));
        size_t done = 0;
        // Repeats short and interrupted reads. An end before the expected size is a failure, since
        // the rest of the buffer would be zero bytes; the buffer's content is then of no use.
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += size_t(n);
        }
    }
    ::close(fd);
    return ok;
}

// ---------------------------------------------------------------------------
// Error hooks.

void OnStructuredError(void*, xmlErrorPtr error) {
    Scope* scope = t_scope;
    // Warnings are dropped, so they neither fill the parse error nor fail a transformation.
    if (!scope || !error || error->level < XML_ERR_ERROR) return;
    std::string message = error->message ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    // Only the first error is kept, since the ones after it are often its consequences.
    if (scope->parseError && !scope->parseFailed) {
        scope->parseFailed = true;
        XmlDomParseError& out = *scope->parseError;
        out.errorCode = uint32_t(error->code);
        out.line = error->line;
        // For parser errors libxml2 gives the column in int2.
        out.linepos = error->int2;
        out.reason = Utf16Of(message);
        // Only the parser's own errors come while its input is consistent;
        // an encoding or input error may come from inside a buffer that is
        // being grown, whose old bytes are already gone.
        const bool parserError = error->domain == XML_FROM_PARSER || error->domain == XML_FROM_NAMESPACE;
        xmlParserInputPtr input = parserError && scope->parser ? scope->parser->input : nullptr;
        if (input && input->base && input->cur && input->cur >= input->base) {
            // The bytes already dropped from the parser's buffer plus the position in what is
            // left: 4000 consumed and 96 into the buffer give 4096.
            out.filepos = int64_t(input->consumed) + int64_t(input->cur - input->base);
            // The line around the error: from the bytes parsed when they are
            // the main input's own, else from what the parser still holds.
            const xmlChar* lower = input->base;
            const xmlChar* end = input->end ? input->end : input->cur;
            const xmlChar* at = input->cur;
            // The offset fits the original bytes only when the main input is being read, not an
            // entity, and no encoder has converted it; otherwise the buffer's own limits stay in
            // use.
            if (scope->parser->inputNr == 1 && input->buf && !input->buf->encoder &&
                uint64_t(out.filepos) <= scope->original.size()) {
                lower = reinterpret_cast<const xmlChar*>(scope->original.data());
                end = lower + scope->original.size();
                at = lower + out.filepos;
            }
            // Widens from the error to the line breaks on both sides, within the limits chosen
            // above.
            const xmlChar* start = at;
            while (start > lower && start[-1] != '\n' && start[-1] != '\r') --start;
            const xmlChar* stop = at;
            while (stop < end && *stop != '\n' && *stop != '\r' && *stop) ++stop;
            std::u16string line = Utf16Of(std::string_view(reinterpret_cast<const char*>(start), size_t(stop - start)));
            if (line.size() > XmlDomDocument::kMaxSourceText) line.resize(XmlDomDocument::kMaxSourceText);
            out.srcText = std::move(line);
        }
    }
    // Kept apart from the parse error: this is the text TransformNode falls back on when the
    // gathered messages name no cause.
    if (scope->transforming && !scope->structuredError) {
        scope->structuredError = true;
        scope->structuredText = message;
        // Same "file:line" form as ReadMessages gives, with the URL turned back into a plain path.
        if (error->file) scope->structuredSource = Unescape(error->file) + ":" + std::to_string(error->line);
    }
}

void OnGenericError(void*, const char* format, ...) {
    Scope* scope = t_scope;
    if (!scope) return;
    char buffer[2048];
    va_list arguments;
    va_start(arguments, format);
    // A piece longer than the buffer is cut to 2047 bytes and still ends in a NUL.
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    // Pieces are joined as they come, because the libraries may build one line from several calls.
    // Nothing more is added once the text has reached 64 KB.
    if (scope->messages.size() < 65536) scope->messages += buffer;
}

// ---------------------------------------------------------------------------
// Loaders and security checks.

xmlParserInputPtr RefusingEntityLoader(const char* url, const char* id, xmlParserCtxtPtr) {
    // Names the refused thing by its address or, lacking one, by its identifier.
    const std::string target = url ? url : id ? id : "";
    if (HasScheme(target)) Refuse("refused a network or URL address: ", target);
    else Refuse("refused an external entity or DTD: ", target);
    // A null input tells libxml2 that the entity could not be loaded.
    return nullptr;
}

// Entity references are replaced by their content, network access is off, and CDATA sections
// become plain text nodes.
constexpr int kParseOptions = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOCDATA;

// Parses the bytes into a document whose URL is the given one; null when
// they are not well formed.
xmlDocPtr ParseBytes(std::string_view bytes, const std::string& url, xmlDictPtr dict, void* privateData,
                     int extraOptions) {
    // The library takes the length as an int, so a longer input is turned away before the cast.
    if (bytes.size() > size_t(INT_MAX)) return nullptr;
    xmlParserCtxtPtr parser = xmlCreateMemoryParserCtxt(bytes.data(), int(bytes.size()));
    if (!parser) return nullptr;
    // Swaps in the caller's string dictionary, so the new tree shares its names. The parser
    // releases one reference when it is freed, hence the extra one taken here.
    if (dict) {
        if (parser->dict) xmlDictFree(parser->dict);
        parser->dict = dict;
        xmlDictReference(dict);
    }
    xmlCtxtUseOptions(parser, kParseOptions | extraOptions);
    parser->_private = privateData;
    if (parser->input && !url.empty()) {
        if (parser->input->filename) xmlFree(const_cast<char*>(parser->input->filename));
        // The name serves as the base for relative addresses and appears in error messages. It is
        // a library copy, since the parser frees it.
        parser->input->filename = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(url.c_str())));
    }
    Scope* scope = t_scope;
    // A parse can start while the same scope is already in use, so the outer parser and bytes are
    // put back afterwards.
    xmlParserCtxtPtr outer = scope ? scope->parser : nullptr;
    const std::string_view outerBytes = scope ? scope->original : std::string_view();
    if (scope) {
        scope->parser = parser;
        scope->original = bytes;
    }
    xmlParseDocument(parser);
    if (scope) {
        scope->parser = outer;
        scope->original = outerBytes;
    }
    xmlDocPtr doc = nullptr;
    // A tree may exist even for malformed input; only a well-formed one is handed out.
    if (parser->wellFormed) {
        doc = parser->myDoc;
    } else if (parser->myDoc) {
        xmlFreeDoc(parser->myDoc);
    }
    // The tree is now either the caller's or freed, so the parser must not keep pointing at it.
    parser->myDoc = nullptr;
    xmlFreeParserCtxt(parser);
    if (doc && !doc->URL && !url.empty()) doc->URL = xmlStrdup(reinterpret_cast<const xmlChar*>(url.c_str()));
    return doc;
}

// libxslt calls this for xsl:import, xsl:include and document(). Null means that the document
// could not be had.
xmlDocPtr ConfinedDocLoader(const xmlChar* uri, xmlDictPtr dict, int, void* context, xsltLoadType type) {
    if (!uri) return nullptr;
    std::string bytes;
    const std::string_view target(reinterpret_cast<const char*>(uri));
    if (!ConfinedRead(target, bytes)) return nullptr;
    void* privateData = nullptr;
    // The load type tells what the untyped context points to: a stylesheet for stylesheet loads, a
    // transformation context for document(). The new document inherits the private pointer of the
    // document found there.
    if (type == XSLT_LOAD_STYLESHEET && context) {
        auto* style = static_cast<xsltStylesheetPtr>(context);
        if (style->doc) privateData = style->doc->_private;
    } else if (type == XSLT_LOAD_DOCUMENT && context) {
        auto* transform = static_cast<xsltTransformContextPtr>(context);
        if (transform->document && transform->document->doc) privateData = transform->document->doc->_private;
    }
    // Parsing can refuse an external entity and still yield a well-formed tree; a grown list gives
    // that away, and the tree is dropped.
    const size_t before = t_scope && t_scope->refusals ? t_scope->refusals->size() : 0;
    xmlDocPtr doc = ParseBytes(bytes, std::string(target), dict, privateData, 0);
    if (doc && t_scope && t_scope->refusals && t_scope->refusals->size() != before) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    return doc;
}

// In these callbacks 1 permits the access and 0 forbids it. MayRead records the refusal itself;
// the resolved path is not needed here.
int CheckReadFile(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* path) {
    std::string real;
    return path && MayRead(path, real) ? 1 : 0;
}

int RefuseNetwork(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* url) {
    Refuse("refused a network or URL address: ", url ? url : "");
    return 0;
}

int RefuseWrite(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* path) {
    Refuse("refused to write from a stylesheet: ", path ? Unescape(path) : "");
    return 0;
}

// ---------------------------------------------------------------------------
// The watch over a running transformation, called by the library before
// every instruction and template.

bool Later(const timespec& a, const timespec& b) { return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec); }

// Setting the context's state is how a run is ended from within a callback: libxslt sees it and
// winds down. Outside a transformation nothing happens.
void Watch(xsltTransformContextPtr context) {
    Scope* scope = t_scope;
    if (!scope || !scope->transforming || !context) return;
    // The first reason stands; later calls only repeat the stop.
    if (!scope->stopReason.empty()) {
        context->state = XSLT_STATE_STOPPED;
        return;
    }
    // Reading the counter is cheap, so the heap is checked on every call, unlike the clock.
    if (g_live.load(std::memory_order_relaxed) > g_limitBytes.load(std::memory_order_relaxed)) {
        scope->stopReason = "the transformation was stopped: it needed more than " +
                            std::to_string(g_limitBytes.load() >> 20) + " MB";
    } else if ((++scope->ticks & 127) == 0) {
        // Reached on every 128th call that passes the heap check, which spares a clock reading for
        // each instruction.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (Later(now, scope->deadline))
            scope->stopReason = "the transformation was stopped: it ran longer than " +
                                std::to_string(g_limitSeconds.load()) + " s";
    }
    if (!scope->stopReason.empty()) context->state = XSLT_STATE_STOPPED;
}

void OnInstruction(xmlNodePtr, xmlNodePtr, xsltTemplatePtr, xsltTransformContextPtr context) { Watch(context); }

// Watches template calls as well, so that recursion with few instructions is noticed too.
int OnAddCall(xsltTemplatePtr, xmlNodePtr) {
    Scope* scope = t_scope;
    if (scope && scope->context) Watch(scope->context);
    return 1;
}

// Does nothing, but libxslt accepts its debugger callbacks only as a set of three.
void OnDropCall() {}

// ---------------------------------------------------------------------------
// Set-up.

xsltSecurityPrefsPtr g_prefs = nullptr;
// Turns true only as the last step of SetUp; until then Parse and TransformNode do no work.
bool g_ready = false;

// Runs at exit. The preferences are detached before they are freed, and libxslt goes before
// libxml2, on which it is built.
void CleanUp() {
    xsltSetDefaultSecurityPrefs(nullptr);
    if (g_prefs) xsltFreeSecurityPrefs(g_prefs);
    g_prefs = nullptr;
    xsltCleanupGlobals();
    xmlCleanupParser();
}

void SetUp() {
    // Must precede every other library call: a block from the default allocator that CountedFree
    // later released would be subtracted without ever having been added.
    if (xmlMemSetup(CountedFree, CountedMalloc, CountedRealloc, CountedStrdup) != 0) return;
    xmlInitParser();
    xmlSetStructuredErrorFunc(nullptr, OnStructuredError);
    xmlSetGenericErrorFunc(nullptr, OnGenericError);
    xsltSetGenericErrorFunc(nullptr, OnGenericError);
    xmlSetExternalEntityLoader(RefusingEntityLoader);
    xsltSetLoaderFunc(ConfinedDocLoader);
    g_prefs = xsltNewSecurityPrefs();
    if (!g_prefs) return;
    // All five kinds need a callback, since libxslt allows an access for which none is set. One
    // failure leaves the set-up unfinished and g_ready false.
    if (xsltSetSecurityPrefs(g_prefs, XSLT_SECPREF_READ_FILE, CheckReadFile) != 0 ||
        xsltSetSecurityPrefs(g_prefs, XSLT_SECPREF_WRITE_FILE, RefuseWrite) != 0 ||
        xsltSetSecurityPrefs(g_prefs, XSLT_SECPREF_CREATE_DIRECTORY, RefuseWrite) != 0 ||
        xsltSetSecurityPrefs(g_prefs, XSLT_SECPREF_READ_NETWORK, RefuseNetwork) != 0 ||
        xsltSetSecurityPrefs(g_prefs, XSLT_SECPREF_WRITE_NETWORK, RefuseNetwork) != 0)
        return;
    xsltSetDefaultSecurityPrefs(g_prefs);
    // The library assigns the entries by position: instruction, template entered, template left.
    static void* callbacks[3] = {reinterpret_cast<void*>(&OnInstruction), reinterpret_cast<void*>(&OnAddCall),
                                 reinterpret_cast<void*>(&OnDropCall)};
    if (xsltSetDebuggerCallbacks(3, callbacks) != 0) return;
    std::atexit(CleanUp);
    g_ready = true;
}

// Serialisation handed on in pieces, capped.
struct Sink {
    const std::function<bool(const char*, size_t)>* write = nullptr;
    uint64_t cap = 0;
    uint64_t bytes = 0;
    bool skipMark = true;  // a leading byte-order mark is dropped
    bool overflow = false;
    bool failed = false;
};

// Receives the output buffer's encoded bytes. A negative answer makes the serialisation fail, and
// the flags tell WriteUtf16 whether the cap or the receiver was the cause.
int WriteSink(void* context, const char* data, int length) {
    auto* sink = static_cast<Sink*>(context);
    if (length < 0) return -1;
    const int given = length;
    if (sink->skipMark && sink->bytes == 0 && length >= 2 && uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xFE) {
        data += 2;
        length -= 2;
    }
    // Once real content has passed, the bytes FF FE are content as well.
    if (length > 0) sink->skipMark = false;
    // Tested before handing on, so the receiver never gets more than the cap in total.
    if (sink->bytes + uint64_t(length) > sink->cap) {
        sink->overflow = true;
        return -1;
    }
    if (length > 0 && !(*sink->write)(data, size_t(length))) {
        sink->failed = true;
        return -1;
    }
    sink->bytes += uint64_t(length);
    // Answers the length as given, including a dropped mark; a smaller number would look like a
    // short write.
    return given;
}

// The sink lives on the stack of WriteUtf16, so there is nothing to release.
int CloseSink(void*) { return 0; }

// Reads the libraries' messages: the first error's text and its
// "file:line"; xsl:message output (no error context before it) is no error.
bool ReadMessages(const std::string& messages, std::string& text, std::string& source) {
    bool error = false;
    size_t at = 0;
    bool afterContext = false;
    while (at < messages.size()) {
        size_t end = messages.find('\n', at);
        if (end == std::string::npos) end = messages.size();
        const std::string line = messages.substr(at, end - at);
        at = end + 1;
        const bool context = line.rfind("runtime error", 0) == 0 || line.rfind("compilation error", 0) == 0;
        if (context) {
            afterContext = true;
            if (!error) {
                error = true;
                const size_t file = line.find(": file ");
                if (file != std::string::npos) {
                    size_t nameEnd = line.find(" line ", file + 7);
                    const size_t elementAt = line.find(" element ", file + 7);
                    // Without a line number the name ends at the element part, or else at the end
                    // of the line.
                    if (nameEnd == std::string::npos) nameEnd = elementAt == std::string::npos ? line.size() : elementAt;
                    source = Unescape(line.substr(file + 7, nameEnd - file - 7));
                    const size_t lineAt = line.find(" line ", file + 7);
                    if (lineAt != std::string::npos) {
                        size_t digits = lineAt + 6;
                        std::string number;
                        while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
                            number += line[digits++];
                        if (!number.empty()) source += ":" + number;
                    }
                }
            }
            continue;
        }
        // The first non-empty line after a context line is the error's text; anything before it
        // may be xsl:message output.
        if (afterContext && text.empty() && !line.empty()) text = line;
    }
    return error;
}

}  // namespace

XmlDomResult::XmlDomResult() : impl_(std::make_unique<Impl>()) {}

XmlDomResult::~XmlDomResult() = default;

// A tree without a single node counts as empty, just like no tree.
bool XmlDomResult::IsEmpty() const { return !impl_->output || !impl_->output->children; }

bool XmlDomResult::WriteUtf16(const std::function<bool(const char*, size_t)>& write, uint64_t& bytes, bool& tooLarge) {
    bytes = 0;
    tooLarge = false;
    if (!impl_->output || !impl_->style) return false;
    Sink sink;
    sink.write = &write;
    sink.cap = XmlDomDocument::kMaxResultBytes;
    // This encoder converts inside the output buffer, so WriteSink already sees UTF-16 bytes, low
    // byte first.
    xmlCharEncodingHandlerPtr encoder = xmlFindCharEncodingHandler("UTF-16LE");
    xmlOutputBufferPtr buffer = encoder ? xmlOutputBufferCreateIO(WriteSink, CloseSink, &sink, encoder) : nullptr;
    if (!buffer) return false;
    xsltStylesheetPtr style = impl_->style;
    // The stylesheet's own encoding is set aside while saving, so that an XML declaration names
    // UTF-16 whatever the stylesheet asked for. It is put back afterwards because the stylesheet
    // owns that string and frees it.
    xmlChar* declared = style->encoding;
    style->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-16"));
    bool written = xsltSaveResultTo(buffer, impl_->output, style) >= 0;
    // Closing flushes what is still buffered, so it can fail too. It stands first in the condition
    // so that it also runs after a failed save.
    written = xmlOutputBufferClose(buffer) >= 0 && written;
    xmlFree(style->encoding);
    style->encoding = declared;
    bytes = sink.bytes;
    tooLarge = sink.overflow;
    return written && !sink.overflow && !sink.failed;
}

bool XmlDomDocument::Initialize() {
    static std::once_flag once;
    // Threads that arrive together wait for the one set-up, and every call answers its outcome; a
    // failed set-up is not tried again.
    std::call_once(once, SetUp);
    return g_ready;
}

void XmlDomDocument::SetTransformLimits(int seconds, uint64_t bytes) {
    // Applies to the whole process. The seconds are read when a run starts, the bytes at each
    // check, so a new heap limit also reaches a run in progress.
    g_limitSeconds = seconds;
    g_limitBytes = bytes;
}

void XmlDomDocument::SetOpenObserver(OpenObserver observer) { g_openObserver = observer; }

uint64_t XmlDomDocument::OpenedFileCount() { return g_opened.load(); }

XmlDomDocument::XmlDomDocument() : impl_(std::make_unique<Impl>()) { Initialize(); }

XmlDomDocument::~XmlDomDocument() = default;

void XmlDomDocument::SetRoot(const std::string& folder) {
    // Cleared first, so that an empty, relative or unresolvable folder leaves no root and
    // therefore no reads.
    root_.clear();
    if (folder.empty() || folder[0] != '/') return;
    std::error_code error;
    // Resolved in the same way as the paths in MayRead; otherwise a root reached through a link
    // would match none of them.
    const std::filesystem::path real = std::filesystem::weakly_canonical(std::filesystem::path(folder), error);
    if (!error) root_ = real.lexically_normal().string();
}

bool XmlDomDocument::Parse(std::string_view text, const std::string& url, bool markup) {
    parseError_ = XmlDomParseError{};
    // The old document goes before parsing starts, so a failed parse leaves none.
    impl_->Replace(nullptr);
    if (!g_ready) {
        parseError_.errorCode = XML_ERR_INTERNAL_ERROR;
        parseError_.reason = u"the XML libraries could not be set up";
        return false;
    }
    Scope scope;
    scope.root = &root_;
    scope.refusals = &refusals_;
    scope.parseError = &parseError_;
    ScopeGuard guard(scope);
    const size_t before = refusals_.size();
    // Markup arrives here as UTF-8 already, so an encoding named in its declaration must be
    // ignored. The bytes of a file are decoded as they declare.
    xmlDocPtr doc = ParseBytes(text, url, nullptr, nullptr, markup ? XML_PARSE_IGNORE_ENC : 0);
    if (refusals_.size() != before) {
        if (doc) xmlFreeDoc(doc);
        doc = nullptr;
        // A reason given by the parser is kept; otherwise the first refusal of this call serves as
        // one.
        if (parseError_.errorCode == 0 || parseError_.reason.empty()) {
            parseError_.errorCode = XML_IO_LOAD_ERROR;
            parseError_.reason = refusals_[before];
        }
    }
    if (!doc) {
        // The parser can fail without reporting anything, for instance when it could not be
        // created; the caller still gets a code and a reason.
        if (parseError_.errorCode == 0) {
            parseError_.errorCode = XML_ERR_DOCUMENT_EMPTY;
            parseError_.reason = u"the document could not be parsed";
        }
        return false;
    }
    // A document can be well formed and still have raised an error, such as one about namespaces;
    // success leaves no trace of it.
    parseError_ = XmlDomParseError{};
    impl_->Replace(doc);
    return true;
}

bool XmlDomDocument::Load(const std::string& path) {
    parseError_ = XmlDomParseError{};
    impl_->Replace(nullptr);
    std::string bytes;
    bool read;
    const size_t before = refusals_.size();
    {
        // Covers the read alone; it ends with the block, before Parse sets up a scope of its own.
        Scope scope;
        scope.root = &root_;
        scope.refusals = &refusals_;
        ScopeGuard guard(scope);
        // ConfinedRead decodes its argument once, so the path is escaped first: a file really
        // named "a%20b" is then found under that name.
        read = ConfinedRead(EscapePath(path), bytes);
    }
    if (!read) {
        parseError_.errorCode = XML_IO_LOAD_ERROR;
        parseError_.reason = refusals_.size() != before ? refusals_[before] : u"the file could not be read: " + Utf16Of(path);
        return false;
    }
    return Parse(bytes, EscapePath(path), false);
}

bool XmlDomDocument::LoadXml(const std::u16string& markup, const std::string& basePath) {
    return LoadXmlUtf8(Utf8Of(markup), basePath);
}

bool XmlDomDocument::LoadXmlUtf8(std::string_view markup, const std::string& basePath) {
    // Only an absolute base path becomes the document's URL; with any other the document has none.
    return Parse(markup, basePath.empty() || basePath[0] != '/' ? std::string() : EscapePath(basePath), true);
}

bool XmlDomDocument::HasDocumentElement() const { return impl_->doc && xmlDocGetRootElement(impl_->doc); }

// Copies the children of the fragment's root to the end of this document's root; the fragment
// stays as it was. After a failure the children already added remain.
bool XmlDomDocument::AppendChildrenOf(const XmlDomDocument& fragment) {
    if (!impl_->doc || !fragment.impl_->doc) return false;
    xmlNodePtr target = xmlDocGetRootElement(impl_->doc);
    xmlNodePtr source = xmlDocGetRootElement(fragment.impl_->doc);
    if (!target || !source) return false;
    for (xmlNodePtr child = source->children; child; child = child->next) {
        xmlNodePtr copy = xmlDocCopyNode(child, impl_->doc, 1);
        if (!copy) return false;
        // libxml2 may merge a text node into the one before it and free the copy, so only the
        // returned node may be used from here on.
        xmlNodePtr added = xmlAddChild(target, copy);
        if (!added) {
            xmlFreeNode(copy);
            return false;
        }
        if (added->type != XML_ELEMENT_NODE) continue;
        // Prefixes used only inside attribute values (XPath expressions,
        // QNames) keep the bindings they had in the fragment.
        xmlNsPtr* inScope = xmlGetNsList(fragment.impl_->doc, child);
        for (xmlNsPtr* ns = inScope; ns && *ns; ++ns) {
            xmlNsPtr found = xmlSearchNs(impl_->doc, added, (*ns)->prefix);
            // Declares the prefix anew only where it is missing or bound to another address at the
            // new place.
            if (!found || !xmlStrEqual(found->href, (*ns)->href)) xmlNewNs(added, (*ns)->href, (*ns)->prefix);
        }
        // Only the array is ours; the namespaces it lists belong to the fragment.
        if (inScope) xmlFree(inScope);
    }
    return true;
}

bool XmlDomDocument::TransformNode(const XmlDomDocument& stylesheet, XmlDomResult& result,
                                   XmlDomTransformError& error) {
    result.Parts().Reset(nullptr, nullptr);
    error = XmlDomTransformError{};
    // Stands in as the error's source whenever the libraries named none.
    const std::u16string sheetName = stylesheet.impl_->doc && stylesheet.impl_->doc->URL
                                         ? Utf16Of(Unescape(reinterpret_cast<const char*>(stylesheet.impl_->doc->URL)))
                                         : std::u16string();
    const auto fail = [&](const std::string& text, const std::string& source) {
        error.description = Utf16Of(text);
        error.source = source.empty() ? sheetName : Utf16Of(source);
        return false;
    };
    if (!g_ready) return fail("the XML libraries could not be set up", "");
    if (!impl_->doc || !stylesheet.impl_->doc) return fail("no document is loaded", "");

    Scope scope;
    scope.root = &root_;
    scope.refusals = &refusals_;
    ScopeGuard guard(scope);
    const size_t before = refusals_.size();
    const auto refusalText = [&]() { return Utf8Of(refusals_[before]); };

    // The stylesheet document stays as loaded: a copy is compiled.
    xmlDocPtr sheetCopy = xmlCopyDoc(stylesheet.impl_->doc, 1);
    if (!sheetCopy) return fail("out of memory", "");
    // From here a returned stylesheet owns the copy and frees it along with itself.
    xsltStylesheetPtr style = xsltParseStylesheetDoc(sheetCopy);
    if (!style || style->errors > 0 || refusals_.size() != before) {
        if (style) xsltFreeStylesheet(style);
        else xmlFreeDoc(sheetCopy);
        std::string text, source;
        ReadMessages(scope.messages, text, source);
        // A refusal goes first, since the compile error is often just its consequence.
        if (refusals_.size() != before) return fail(refusalText(), source);
        if (text.empty()) text = scope.structuredText.empty() ? "the stylesheet could not be compiled" : scope.structuredText;
        return fail(text, source);
    }
    // Text left from compiling must not be read as an error of the run.
    scope.messages.clear();
    xsltTransformContextPtr context = xsltNewTransformContext(style, impl_->doc);
    if (!context) {
        xsltFreeStylesheet(style);
        return fail("out of memory", "");
    }
    xsltSetCtxtSecurityPrefs(g_prefs, context);
    // Bounds the depth of template calls, and the next line the work of XPath, in which no
    // instruction callback comes up.
    context->maxTemplateDepth = kMaxTemplateDepth;
    context->opLimit = kMaxXPathOperations;
    // libxslt calls the debugger callbacks only with a debug status set; without this Watch would
    // never run.
    context->debugStatus = XSLT_DEBUG_RUN;
    xsltSetTransformErrorFunc(context, nullptr, OnGenericError);
    // Taken after compiling, so the time limit covers the run alone.
    clock_gettime(CLOCK_MONOTONIC, &scope.deadline);
    scope.deadline.tv_sec += g_limitSeconds.load();
    scope.context = context;
    // Raised only around the run: Watch acts, and OnStructuredError keeps transformation errors,
    // only while this is set.
    scope.transforming = true;
    xmlDocPtr output = xsltApplyStylesheetUser(style, impl_->doc, nullptr, nullptr, nullptr, context);
    scope.transforming = false;
    // Read before the context is freed. A stop by the library itself, as on too deep a recursion,
    // shows here as well.
    const bool stopped = context->state != XSLT_STATE_OK;
    xsltFreeTransformContext(context);
    scope.context = nullptr;

    std::string text, source;
    const bool messageError = ReadMessages(scope.messages, text, source);
    std::string failure;
    // The most telling cause goes first: a stop by Watch, then a refusal, then what the libraries
    // reported.
    if (!scope.stopReason.empty()) failure = scope.stopReason;
    else if (refusals_.size() != before) failure = refusalText();
    else if (messageError || scope.structuredError || stopped || !output) {
        failure = !text.empty() ? text : !scope.structuredText.empty() ? scope.structuredText : "the transformation failed";
        if (source.empty()) source = scope.structuredSource;
    }
    if (!failure.empty()) {
        if (output) xmlFreeDoc(output);
        xsltFreeStylesheet(style);
        return fail(failure, source);
    }

    // Both now belong to the result, which frees them; nothing may be released here after this.
    result.Parts().Reset(output, style);
    return true;
}

bool XmlDomDocument::TransformNode(const XmlDomDocument& stylesheet, std::u16string& result,
                                   XmlDomTransformError& error) {
    result.clear();
    XmlDomResult tree;
    if (!TransformNode(stylesheet, tree, error)) return false;
    uint64_t bytes = 0;
    bool tooLarge = false;
    // Holds an odd byte between pieces, since a piece may end in the middle of a unit: five bytes
    // give two units and leave one waiting.
    std::string pending;
    const bool written = tree.WriteUtf16(
        [&](const char* data, size_t size) {
            pending.append(data, size);
            const size_t whole = pending.size() / 2;
            for (size_t i = 0; i < whole; ++i)
                result.push_back(char16_t(uint8_t(pending[2 * i]) | (uint16_t(uint8_t(pending[2 * i + 1])) << 8)));
            pending.erase(0, whole * 2);
            return true;
        },
        bytes, tooLarge);
    // Units already collected are dropped, so a failure never leaves half a text.
    if (!written) {
        result.clear();
        error.description = tooLarge ? Utf16Of("the result is larger than " + std::to_string(kMaxResultBytes >> 20) + " MB")
                                     : Utf16Of("the result could not be serialised");
        return false;
    }
    return true;
}

bool XmlDomDocument::Serialize(std::string& bytes) const {
    bytes.clear();
    if (!impl_->doc) return false;
    xmlChar* memory = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(impl_->doc, &memory, &size, "UTF-8");
    if (!memory) return false;
    bytes.assign(reinterpret_cast<const char*>(memory), size_t(std::max(size, 0)));
    // The buffer came from the libraries' counted heap and must go back through their own free
    // function.
    xmlFree(memory);
    return true;
}

}  // namespace platform
