// Reads arbitrary bytes as style sheet text (Windows-1252, UTF-8 and
// UTF-16) and as a "style" attribute's declarations, then dumps the rule
// sets to memory. Checks that every call ends, that declaration order
// numbers only grow, that every kept text lies in the parser's pool, and
// that every selector names a subject.
// @import references resolve in a fixed scratch folder holding sheets that
// import each other and themselves.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "bookdb/BuildContext.h"
#include "convert/CssParser.h"
#include "core/String.h"

namespace {

using fuzz_support::Check;

class MemorySink : public core::ByteSink {
public:
    bool IsOpen() const override { return true; }
    uint32_t Write(const void* bytes, uint32_t count) override {
        text.append(static_cast<const char*>(bytes), count);
        return count;
    }
    bool Rewind() override {
        text.clear();
        return true;
    }
    bool Reset() override { return Rewind(); }
    std::string text;
};

std::string gFolder;

void WriteFile(const std::string& name, const std::string& text) { std::ofstream(gFolder + "/" + name) << text; }

void CheckParser(convert::CssParser& parser) {
    int32_t lastOrder = -1;
    for (uint32_t i = 0; i < parser.RuleCount(); ++i) {
        const convert::CssRule& rule = parser.Rule(i);
        for (uint32_t k = 0; k < rule.selectorCount; ++k) {
            // Every part lies in the pool; a context comes with a subject.
            const convert::CssSelector& s = parser.Selector(rule, k);
            for (const convert::CssText* part : {&s.element, &s.className, &s.id, &s.pseudoClass, &s.context}) {
                Check(parser.Text(*part, rule.codePage).Length() == int32_t(part->length));
            }
            Check(!s.element.IsEmpty() || !s.className.IsEmpty() || !s.id.IsEmpty() || !s.pseudoClass.IsEmpty());
        }
        for (uint32_t k = 0; k < rule.declarationCount; ++k) {
            const convert::CssDeclaration& declaration = parser.Declaration(rule, k);
            Check(declaration.order > lastOrder && declaration.order < parser.DeclarationCounter());
            lastOrder = declaration.order;
            Check(!declaration.property.IsEmpty() && !declaration.value.IsEmpty());
            Check(parser.Text(declaration.value, rule.codePage).Length() == int32_t(declaration.value.length));
        }
    }
    MemorySink sink;
    Check(parser.WriteRules(sink));
    parser.Options();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Removed with everything in it when the fuzzer exits.
    static fuzz_support::Scratch scratch("css-fuzz");
    gFolder = scratch.Root();
    WriteFile("a.css", "@import url(b.css);\np { color: red }\n");
    WriteFile("b.css", "@import 'a.css' screen;\n@import \"self.css\";\nh1 { margin: 0 }\n");
    WriteFile("self.css", "@charset \"utf-8\";\n@import url( \"self.css\" );\nem { font-style: italic }\n");
    WriteFile("u16.css", std::string("\xFF\xFE@\0i\0m\0p\0o\0r\0t\0 \0'\0a\0.\0c\0s\0s\0'\0;\0", 34));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const core::String base(std::u16string(std::u16string(gFolder.begin(), gFolder.end()) + u"/page.html").c_str());
    // A context that collects nothing still has the url() operands parsed.
    static bookdb::BuildContext context(base);
    static const int32_t kCodePages[] = {1252, 65001, 65002};
    for (const int32_t codePage : kCodePages) {
        core::String text;
        if (codePage == 65002) {
            text.SetBytesInCodePage(codePage, int32_t(size & ~size_t(1)), data);
        } else {
            text.SetBytesInCodePage(codePage, int32_t(size), data);
        }
        text.SelectAll();
        {
            convert::CssParser parser(codePage == 1252 ? 1 : 0, &context);
            parser.SetBasePath(base);
            parser.AddDefaultRules(codePage);
            parser.ParseText(text);
            CheckParser(parser);
        }
        {
            convert::CssParser parser(0, &context);
            convert::CssRule rule;
            const convert::CssParser::ArenaMark mark = parser.Mark();
            const int32_t end = parser.ParseDeclarations(text, 0, rule);
            Check(end >= 0 && end <= text.Length());
            Check(rule.declarationCount == 0 || rule.codePage == text.CodePage());
            parser.RollBack(mark);
        }
    }
    return 0;
}
