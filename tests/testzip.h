#pragma once
// Zip packages built by the tests: entries made on Unix, so each carries its mode bits, stored
// or deflated, with a declared size that may differ from the data.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testzip {
struct ZipItem {
    std::string name, data;
    int64_t declared = -1;  // the size written in the headers; -1: the real one
    uint32_t mode = 0100644;
    bool deflated = false;  // deflated: the declared size is the unpacked one only
};

inline void le(std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Raw deflate (windowBits -15, as zip entries carry it) or gzip (31).
inline std::string deflateBytes(const std::string& in, int windowBits = -15) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string makeZip(const std::vector<ZipItem>& items) {
    std::string out, central;
    for (const auto& it : items) {
        uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size()));
        uint64_t size = it.declared >= 0 ? static_cast<uint64_t>(it.declared) : it.data.size();
        std::string body = it.deflated ? deflateBytes(it.data) : it.data;
        uint64_t packed = it.deflated ? body.size() : size;
        int method = it.deflated ? 8 : 0;
        uint64_t offset = out.size();
        std::string h;
        le(h, 0x04034b50, 4), le(h, 20, 2), le(h, 0, 2), le(h, method, 2), le(h, 0, 2), le(h, 0, 2);
        le(h, crc, 4), le(h, packed, 4), le(h, size, 4), le(h, it.name.size(), 2), le(h, 0, 2);
        out += h + it.name + body;
        std::string c;
        le(c, 0x02014b50, 4), le(c, 0x031E, 2), le(c, 20, 2), le(c, 0, 2), le(c, method, 2), le(c, 0, 2), le(c, 0, 2);
        le(c, crc, 4), le(c, packed, 4), le(c, size, 4), le(c, it.name.size(), 2), le(c, 0, 2), le(c, 0, 2);
        le(c, 0, 2), le(c, 0, 2), le(c, static_cast<uint64_t>(it.mode) << 16, 4), le(c, offset, 4);
        central += c + it.name;
    }
    std::string e;
    le(e, 0x06054b50, 4), le(e, 0, 2), le(e, 0, 2), le(e, items.size(), 2), le(e, items.size(), 2);
    le(e, central.size(), 4), le(e, out.size(), 4), le(e, 0, 2);
    return out + central + e;
}

}  // namespace testzip
using testzip::ZipItem;
using testzip::makeZip;
using testzip::deflateBytes;
