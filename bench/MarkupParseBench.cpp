// Speed and peak heap of the markup parser against libxml2's HTML parser
// (htmlReadMemory) on the same bytes: a generated 10 MB XHTML book and a
// generated 10 MB tag-soup HTML page. MB/s is input consumed per second;
// "peak_MB" is the most heap in use during one parse beyond what was in use
// before it (the input itself is held outside and not counted).
//
// The heap is measured by counting every malloc of the process, so this
// program replaces malloc and friends with counting wrappers around glibc's
// own (not under AddressSanitizer, which replaces them itself).

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/TextScanner.h"
#include "markup/HtmlDtd.h"
#include "markup/XmlParser.h"

#include "HeapCounter.h"

namespace {

constexpr size_t kTargetBytes = 10u << 20;

// A small deterministic generator, so both files are the same in every run.
struct Lcg {
    uint32_t state = 12345;
    uint32_t Next(uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    }
};

const char* const kWords[] = {"the",   "quick",   "brown", "fox",  "jumps",  "over",   "lazy",  "dog",
                              "caf\xc3\xa9", "na\xc3\xafve", "river", "light", "window", "morning", "said",  "was",
                              "and",   "she",     "had",   "never", "seen",  "such",   "a",     "thing"};

void Sentence(std::string& out, Lcg& random, int words) {
    for (int i = 0; i < words; ++i) {
        if (i) out += ' ';
        out += kWords[random.Next(sizeof(kWords) / sizeof(kWords[0]))];
    }
}

void Number(std::string& out, int n) { out += std::to_string(n); }

// A book as it arrives from a careful producer: declaration, doctype,
// namespaced XHTML, quoted attributes, every element closed.
const std::string& Xhtml() {
    static const std::string text = [] {
        Lcg random;
        std::string out =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\">\n<head>\n<title>Book</title>\n"
            "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>\n</head>\n<body>\n";
        for (int chapter = 1; out.size() < kTargetBytes; ++chapter) {
            out += "<div class=\"chapter\" id=\"ch";
            Number(out, chapter);
            out += "\">\n<h2>Chapter ";
            Number(out, chapter);
            out += "</h2>\n<!-- chapter start -->\n";
            for (int p = 0; p < 40; ++p) {
                out += p ? "<p class=\"body\">" : "<p class=\"first\">";
                Sentence(out, random, 12);
                out += " <i>";
                Sentence(out, random, 3);
                out += "</i>, ";
                Sentence(out, random, 8);
                out += " <b>";
                Sentence(out, random, 2);
                out += "</b> &amp; <a href=\"#n";
                Number(out, p);
                out += "\" title=\"note\">";
                Sentence(out, random, 2);
                out += "</a>&#8212;";
                Sentence(out, random, 10);
                out += ".";
                if (random.Next(4) == 0) {
                    out += "<br/>";
                    Sentence(out, random, 6);
                }
                if (random.Next(10) == 0) {
                    out += "<img src=\"images/i";
                    Number(out, p);
                    out += ".png\" alt=\"figure\"/>";
                }
                out += "</p>\n";
            }
            out += "</div>\n";
        }
        out += "</body>\n</html>\n";
        return out;
    }();
    return text;
}

// A page as old editors wrote them: capitals, unquoted and valueless
// attributes, paragraphs and list items never closed, void elements
// without "/", stray end tags, font soup.
const std::string& TagSoup() {
    static const std::string text = [] {
        Lcg random;
        std::string out =
            "<HTML>\n<HEAD><TITLE>Page</TITLE>\n"
            "<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">\n</HEAD>\n"
            "<BODY bgcolor=#FFFFFF text=black>\n";
        for (int section = 1; out.size() < kTargetBytes; ++section) {
            out += "<CENTER><FONT size=+2 face=Arial><B>Section ";
            Number(out, section);
            out += "</B></FONT></CENTER>\n<HR noshade>\n";
            for (int p = 0; p < 30; ++p) {
                out += "<P align=justify>";
                Sentence(out, random, 14);
                out += " <FONT color=red>";
                Sentence(out, random, 3);
                out += "</FONT> ";
                Sentence(out, random, 9);
                out += " <I>";
                Sentence(out, random, 3);
                out += "<B>";
                Sentence(out, random, 2);
                out += "</I></B>&nbsp;";
                Sentence(out, random, 8);
                out += "<BR>";
                Sentence(out, random, 6);
                out += "\n";
                if (random.Next(5) == 0) out += "</FONT></SPAN>";
                if (random.Next(6) == 0) {
                    out += "<UL><LI>";
                    Sentence(out, random, 4);
                    out += "<LI>";
                    Sentence(out, random, 5);
                    out += "<LI>";
                    Sentence(out, random, 3);
                    out += "</UL>\n";
                }
                if (random.Next(8) == 0) {
                    out += "<TABLE border=0 width=100%><TR><TD nowrap>";
                    Sentence(out, random, 3);
                    out += "<TD>";
                    Sentence(out, random, 4);
                    out += "</TABLE>\n";
                }
            }
        }
        out += "</BODY></HTML>\n";
        return out;
    }();
    return text;
}

double Megabytes(int64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

void ParseOurs(benchmark::State& state, const std::string& input, markup::HtmlDtd* dtd = nullptr) {
    core::TextScanner text;
    text.SetBytesInCodePage(core::kCodePageUtf8, int32_t(input.size()), input.data());
    int64_t peak = 0;
    uint32_t nodes = 0;
    for (auto _ : state) {
        text.Rewind();
        const int64_t before = g_live.load();
        g_peak.store(before);
        {
            markup::XmlParser doc;
            doc.Status().silent = true;
            doc.SetDtd(dtd);
            doc.Parse(text);
            nodes = doc.NodeCount();
            benchmark::DoNotOptimize(nodes);
        }
        peak = std::max(peak, g_peak.load() - before);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["peak_MB"] = Megabytes(peak);
    state.counters["nodes"] = double(nodes);
}

void ParseLibxml2(benchmark::State& state, const std::string& input) {
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = g_live.load();
        g_peak.store(before);
        {
            htmlDocPtr doc = htmlReadMemory(input.data(), int(input.size()), nullptr, "UTF-8",
                                            HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
            benchmark::DoNotOptimize(doc);
            xmlFreeDoc(doc);
        }
        peak = std::max(peak, g_peak.load() - before);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
    state.counters["peak_MB"] = Megabytes(peak);
}

void BM_Ours_Xhtml(benchmark::State& state) { ParseOurs(state, Xhtml()); }
void BM_Libxml2_Xhtml(benchmark::State& state) { ParseLibxml2(state, Xhtml()); }
void BM_Ours_TagSoup(benchmark::State& state) { ParseOurs(state, TagSoup()); }
void BM_Libxml2_TagSoup(benchmark::State& state) { ParseLibxml2(state, TagSoup()); }
// The same tag soup repaired by the HTML DTD (its definition built outside
// the measurement, as a caller keeps one for many parses).
void BM_Ours_TagSoup_Dtd(benchmark::State& state) {
    static markup::HtmlDtd dtd;
    static const bool defined = dtd.DefineHtml4();
    if (!defined) state.SkipWithError("the DTD could not be defined");
    ParseOurs(state, TagSoup(), &dtd);
}

BENCHMARK(BM_Ours_Xhtml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Libxml2_Xhtml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Ours_TagSoup)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Libxml2_TagSoup)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Ours_TagSoup_Dtd)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    xmlInitParser();
    // Generate both inputs before anything is measured.
    std::printf("XHTML input %.1f MB, tag soup input %.1f MB\n", Megabytes(int64_t(Xhtml().size())),
                Megabytes(int64_t(TagSoup().size())));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    xmlCleanupParser();
    return 0;
}
