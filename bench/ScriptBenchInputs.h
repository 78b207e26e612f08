#pragma once
// Generated inputs of the script benchmarks: a script of functions, loops,
// calls and literals, an ASP page, and the XHTML book that anchors them
// (measured with XmlParser in the same program). Deterministic, so every
// run measures the same text.

#include <cstdint>
#include <string>

#include "core/TextScanner.h"
#include "markup/XmlParser.h"

namespace script_bench {

struct Lcg {
    uint32_t state = 12345;
    uint32_t Next(uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    }
};

inline const char* const kNames[] = {"count", "total", "item", "index", "value", "result", "name", "page",
                                     "width", "height", "document", "location", "entry", "list", "step", "node"};

inline std::string Name(Lcg& random) { return kNames[random.Next(16)]; }

// One function of a script: declarations, a loop, a condition, calls,
// strings and numbers.
inline void ScriptFunction(std::string& out, Lcg& random, int n) {
    out += "function work" + std::to_string(n) + "(a, b, c) {\n";
    out += "    var " + Name(random) + " = 0, " + Name(random) + " = \"text " + std::to_string(n) + "\";\n";
    out += "    for (var i = 0; i < a.length; i++) {\n";
    out += "        if (a[i] == b && c != null) {\n";
    out += "            " + Name(random) + " += a[i] * 2.5 + (b - 1) / 3;\n";
    out += "            document.write('row ' + i + \": \" + " + Name(random) + ");\n";
    out += "        } else {\n";
    out += "            " + Name(random) + " = Math.max(" + Name(random) + ", 0x1F, 017, 12345678);\n";
    out += "        }\n    }\n";
    out += "    while (b > 0) { b--; if (b % 7 == 3) break; }\n";
    out += "    return new Array(a, b, \"done\\n\");\n}\n";
    out += "work" + std::to_string(n) + "(list, " + std::to_string(random.Next(100)) + ", 'x');\n";
}

inline const std::string& Script(size_t bytes) {
    static const std::string text = [bytes] {
        Lcg random;
        std::string out;
        for (int n = 0; out.size() < bytes; ++n) ScriptFunction(out, random, n);
        return out;
    }();
    return text;
}

// An ASP page: the directive, text runs with line feeds, code blocks and
// "=" blocks.
inline const std::string& AspPage(size_t bytes) {
    static const std::string text = [bytes] {
        Lcg random;
        std::string out = "<%@Language=Javascript%>\n<html><body>\n";
        for (int n = 0; out.size() < bytes; ++n) {
            out += "<p class=\"row\">Entry " + std::to_string(n) + " of the list, with some text.</p>\n<%\n";
            out += "var " + Name(random) + " = " + std::to_string(random.Next(1000)) + ";\n";
            out += "if (" + Name(random) + " > 10) { Response.Write(\"big\"); }\n%>\n<b><%= " + Name(random) +
                   " + 1 %></b>\n";
        }
        out += "</body></html>\n";
        return out;
    }();
    return text;
}

inline const std::string& Xhtml(size_t bytes) {
    static const std::string text = [bytes] {
        Lcg random;
        std::string out =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
            "<head><title>Book</title></head>\n<body>\n";
        for (int chapter = 1; out.size() < bytes; ++chapter) {
            out += "<div class=\"chapter\" id=\"ch" + std::to_string(chapter) + "\">\n<h2>Chapter</h2>\n";
            for (int p = 0; p < 40; ++p) {
                out += "<p class=\"body\">";
                for (int w = 0; w < 20; ++w) out += std::string(" ") + kNames[random.Next(16)];
                out += " <i>" + Name(random) + "</i> &amp; <a href=\"#n" + std::to_string(p) + "\">note</a></p>\n";
            }
            out += "</div>\n";
        }
        out += "</body>\n</html>\n";
        return out;
    }();
    return text;
}

inline std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The anchor: one parse of the XHTML with the markup parser.
inline uint32_t ParseXhtml(core::TextScanner& text) {
    text.Rewind();
    markup::XmlParser doc;
    doc.Status().silent = true;
    doc.Parse(text);
    return doc.NodeCount();
}

}  // namespace script_bench
