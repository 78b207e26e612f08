#pragma once
// Writes zip archives byte by byte for tests, including the ones no honest
// zip writer makes: lying sizes and checksums, links, encrypted and bzip2
// flags, data descriptors, ZIP64 records, code page 437 names.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ZipEntry {
    std::string name;  // the bytes written as the name
    std::string data;  // the content before compression
    int method = 8;    // 0 stored, 8 deflate; any other is written as stored bytes
    uint16_t flags = 0;                 // 0x1 encrypted, 0x8 data descriptor, 0x800 UTF-8 name
    uint32_t mode = 0100644;            // Unix mode in the external attributes
    std::optional<uint32_t> crc;        // in place of the true CRC-32
    std::optional<uint64_t> size;       // in place of the true size
    std::optional<std::string> stored;  // in place of the compressed bytes
    bool zip64 = false;                 // sizes and offset in a ZIP64 extra field

    ZipEntry() = default;
    ZipEntry(std::string n, std::string d, int m = 8) : name(std::move(n)), data(std::move(d)), method(m) {}
};

inline std::string RawDeflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

class ZipWriter {
public:
    void Add(const ZipEntry& e) { entries_.push_back(e); }
    // ZIP64 end records even when the counts would fit.
    void ForceZip64End() { zip64End_ = true; }

    std::string Bytes() const {
        std::string out, central;
        for (const ZipEntry& e : entries_) {
            const std::string packed = e.stored ? *e.stored : e.method == 8 ? RawDeflate(e.data) : e.data;
            const uint32_t crc = e.crc ? *e.crc
                                       : uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                        uInt(e.data.size())));
            const uint64_t size = e.size ? *e.size : e.data.size();
            const uint64_t offset = out.size();
            const bool descriptor = (e.flags & 0x8) != 0;
            std::string extra;
            // Sizes always; the offset only where it does not fit, as writers do.
            const bool bigOffset = offset > 0xFFFFFFFFu;
            if (e.zip64) {
                Put16(extra, 1);
                Put16(extra, bigOffset ? 24 : 16);
                Put64(extra, size);
                Put64(extra, packed.size());
                if (bigOffset) Put64(extra, offset);
            }
            const uint32_t size32 = e.zip64 ? 0xFFFFFFFFu : uint32_t(size);
            const uint32_t packed32 = e.zip64 ? 0xFFFFFFFFu : uint32_t(packed.size());
            // Local header.
            Put32(out, 0x04034b50);
            Put16(out, e.zip64 ? 45 : 20);
            Put16(out, e.flags);
            Put16(out, uint16_t(e.method));
            Put16(out, 0);
            Put16(out, 0x5B81);
            Put32(out, descriptor ? 0 : crc);
            Put32(out, descriptor && !e.zip64 ? 0 : packed32);
            Put32(out, descriptor && !e.zip64 ? 0 : size32);
            Put16(out, uint16_t(e.name.size()));
            std::string localExtra = extra;
            if (e.zip64) localExtra.resize(4 + 16), localExtra[2] = 16;  // the sizes only
            Put16(out, uint16_t(localExtra.size()));
            out += e.name;
            out += localExtra;
            out += packed;
            if (descriptor) {
                Put32(out, 0x08074b50);
                Put32(out, crc);
                if (e.zip64) {
                    Put64(out, packed.size());
                    Put64(out, size);
                } else {
                    Put32(out, uint32_t(packed.size()));
                    Put32(out, uint32_t(size));
                }
            }
            // Central directory record.
            Put32(central, 0x02014b50);
            Put16(central, 0x031E);
            Put16(central, e.zip64 ? 45 : 20);
            Put16(central, e.flags);
            Put16(central, uint16_t(e.method));
            Put16(central, 0);
            Put16(central, 0x5B81);
            Put32(central, crc);
            Put32(central, packed32);
            Put32(central, size32);
            Put16(central, uint16_t(e.name.size()));
            Put16(central, uint16_t(extra.size()));
            Put16(central, 0);
            Put16(central, 0);
            Put16(central, 0);
            Put32(central, e.mode << 16);
            Put32(central, bigOffset ? 0xFFFFFFFFu : uint32_t(offset));
            central += e.name;
            central += extra;
        }
        const uint64_t centralOffset = out.size();
        out += central;
        const uint64_t count = entries_.size();
        const bool zip64 = zip64End_ || count > 0xFFFF;
        if (zip64) {
            const uint64_t recordOffset = out.size();
            Put32(out, 0x06064b50);
            Put64(out, 44);
            Put16(out, 45);
            Put16(out, 45);
            Put32(out, 0);
            Put32(out, 0);
            Put64(out, count);
            Put64(out, count);
            Put64(out, central.size());
            Put64(out, centralOffset);
            Put32(out, 0x07064b50);
            Put32(out, 0);
            Put64(out, recordOffset);
            Put32(out, 1);
        }
        Put32(out, 0x06054b50);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, zip64 ? 0xFFFF : uint16_t(count));
        Put16(out, zip64 ? 0xFFFF : uint16_t(count));
        Put32(out, zip64 ? 0xFFFFFFFFu : uint32_t(central.size()));
        Put32(out, zip64 ? 0xFFFFFFFFu : uint32_t(centralOffset));
        Put16(out, 0);
        return out;
    }

private:
    static void Put16(std::string& s, uint16_t v) {
        s += char(v & 0xFF);
        s += char(v >> 8);
    }
    static void Put32(std::string& s, uint32_t v) {
        Put16(s, uint16_t(v & 0xFFFF));
        Put16(s, uint16_t(v >> 16));
    }
    static void Put64(std::string& s, uint64_t v) {
        Put32(s, uint32_t(v & 0xFFFFFFFFu));
        Put32(s, uint32_t(v >> 32));
    }

    std::vector<ZipEntry> entries_;
    bool zip64End_ = false;
};

// The usual parts of an EPUB.
inline std::string ContainerXml(const std::string& fullPath,
                                const std::string& mediaType = "application/oebps-package+xml") {
    return "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile full-path=\"" +
           fullPath + "\" media-type=\"" + mediaType + "\"/></rootfiles></container>\n";
}

}  // namespace testing_support
