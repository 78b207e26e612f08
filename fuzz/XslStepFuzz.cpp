// The transformation build step under arbitrary bytes. The first byte picks
// the form:
// - even: the bytes are the markup of an "apply-xsl" item inside a package
//   (the step's children and attributes), which is opened (the step is read
//   and declared) and, when it opens, built (fragments merged, the
//   stylesheet loaded and applied);
// - odd: the bytes are an input document in the package folder, loaded and
//   transformed by a fixed
//   stylesheet that follows every "href" it finds with document(), so the
//   confined loader meets arbitrary addresses.
// Every file the loader opens must lie inside the package folder, no
// canary from outside it may appear in a result, and every call must end.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "core/String.h"
#include "package/OpfPackage.h"
#include "package/XmlMake.h"
#include "platform/XmlDom.h"

namespace {

using fuzz_support::Check;

std::string g_real;  // the package folder's real path

void OnOpen(const std::string& real) {
    Check(real.size() > g_real.size() && real.compare(0, g_real.size(), g_real) == 0 && real[g_real.size()] == '/');
}

class Folders : public fuzz_support::Scratch {
public:
    Folders() : Scratch("qp_xsl_fuzz") {
        std::filesystem::create_directories(Root() + "/pkg/sub");
        std::filesystem::create_directories(Root() + "/out");
        Write("out/canary.xml", "<c>CANARYOUT</c>");
        Write("out/canary.txt", "CANARYOUT");
        Write("pkg/in.xml", "<doc><p href='sub/d.xml'>one</p><p>two</p></doc>");
        Write("pkg/sub/d.xml", "<d>inside</d>");
        Write("pkg/s.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                           "<xsl:include href='sub/part.xsl'/><xsl:template match='/'><r><xsl:copy-of select='.'/>"
                           "</r></xsl:template></xsl:stylesheet>");
        Write("pkg/sub/part.xsl", "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                                  "<xsl:template name='part'><part/></xsl:template></xsl:stylesheet>");
        std::error_code ignored;
        std::filesystem::create_directory_symlink(Root() + "/out", Root() + "/pkg/link", ignored);
        g_real = std::filesystem::weakly_canonical(Root() + "/pkg").string();
        platform::XmlDomDocument::SetOpenObserver(OnOpen);
        platform::XmlDomDocument::SetTransformLimits(1, uint64_t(64) << 20);
    }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Root() + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string Path(const std::string& name) const { return Root() + "/" + name; }
};

const char kSheet[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:template match='/'><r><xsl:for-each select='//@href'><xsl:copy-of select='document(.)'/></xsl:for-each>"
    "<xsl:copy-of select='.'/></r></xsl:template></xsl:stylesheet>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folders folders;
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const std::string opf =
            "<?xml version='1.0' encoding='utf-8'?><package xmlns='http://www.idpf.org/2007/opf' "
            "xmlns:xsl='http://www.w3.org/1999/XSL/Transform' version='2.0'><metadata/><manifest>"
            "<item id='x' media-type='text/xml' plugin-id='apply-xsl' " +
            rest + "</item></manifest><spine/></package>";
        folders.Write("pkg/p.opf", opf);
        const std::string path = folders.Path("pkg/p.opf");
        const std::u16string widePath(path.begin(), path.end());
        {
            package::OpfPackage package;
            if (package.Open(core::String(widePath.c_str()))) package.RunXmlMake(false);
        }
        // Nothing was written outside the package.
        for (const auto& entry : std::filesystem::directory_iterator(folders.Path("out"))) {
            const std::string name = entry.path().filename().string();
            Check(name == "canary.xml" || name == "canary.txt");
        }
        return 0;
    }
    platform::XmlDomDocument sheet, input;
    sheet.SetRoot(folders.Path("pkg"));
    input.SetRoot(folders.Path("pkg"));
    Check(sheet.LoadXmlUtf8(kSheet));
    folders.Write("pkg/fuzz.xml", rest);
    if (!input.Load(folders.Path("pkg/fuzz.xml"))) {
        Check(input.ParseError().errorCode != 0);
        return 0;
    }
    std::u16string result;
    platform::XmlDomTransformError error;
    if (input.TransformNode(sheet, result, error)) {
        const std::u16string canary = u"CANARYOUT";
        Check(result.find(canary) == std::u16string::npos);
    } else {
        Check(!error.description.empty());
    }
    return 0;
}
