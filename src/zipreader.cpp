/*
 * Reads a ZIP file from its central directory and unpacks single entries with their size and
 * CRC-32 checked. zipOpen finds the end record, follows it to the directory and fills the entry
 * list; zipRead then takes one of those entries, seeks to its local header and streams the content
 * to a sink. All reads move the position of the one shared file handle, so a sink must not read
 * from the same archive.
 */
#include "zipreader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "sys.h"

namespace {
const Error errFormat = Error::make("zip: not a valid zip file");

// ZIP numbers are little-endian; building them from bytes works on any host and at any alignment:
// 50 4B gives 0x4B50.
uint16_t u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const unsigned char* p) { return static_cast<uint32_t>(u16(p)) | static_cast<uint32_t>(u16(p + 2)) << 16; }
uint64_t u64(const unsigned char* p) { return static_cast<uint64_t>(u32(p)) | static_cast<uint64_t>(u32(p + 4)) << 32; }

// Plain fseek takes a long, which has 32 bits on Windows and couldn't reach past 2 GiB.
bool seekTo(std::FILE* f, uint64_t off) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<long long>(off), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(off), SEEK_SET) == 0;
#endif
}

bool readAt(std::FILE* f, uint64_t off, void* buf, size_t n) {
    return seekTo(f, off) && std::fread(buf, 1, n, f) == n;
}
}  // namespace

zipArchive::~zipArchive() {
    if (f) std::fclose(f);
}

Error zipOpen(const std::filesystem::path& path, zipArchive& z) {
    Result<std::FILE*> r = sys::openFile(path, sys::FileMode::read);
    if (r.err) return r.err;
    z.f = r.value;
    z.fileSize = static_cast<uint64_t>(sys::openFileLength(z.f));
    // 22 bytes is the end record without a comment, so even an empty archive has that many. The
    // second test catches a length of -1 after its conversion to unsigned.
    if (z.fileSize < 22 || z.fileSize == static_cast<uint64_t>(-1)) return errFormat;

    // The end record sits in the last 22 bytes plus a comment of up to 65535.
    uint64_t tail = std::min<uint64_t>(z.fileSize, 22 + 65535);
    std::vector<unsigned char> buf(tail);
    if (!readAt(z.f, z.fileSize - tail, buf.data(), buf.size())) return errFormat;
    int64_t at = -1;
    // Searches backwards, so the signature nearest the end wins. Starting 22 bytes before the end
    // keeps the whole fixed record inside the buffer.
    for (int64_t i = static_cast<int64_t>(tail) - 22; i >= 0; i--)
        if (u32(&buf[static_cast<size_t>(i)]) == 0x06054b50) {
            at = i;
            break;
        }
    if (at < 0) return errFormat;
    const unsigned char* eocd = &buf[static_cast<size_t>(at)];
    uint64_t count = u16(eocd + 10), cdSize = u32(eocd + 12), cdOffset = u32(eocd + 16);
    // Turns the buffer index into a file offset: for 100000 bytes, tail is 65557, and at = 65535
    // gives 34443 + 65535 = 99978.
    uint64_t eocdPos = z.fileSize - tail + static_cast<uint64_t>(at);
    // A field filled with ones means that the real value is in the ZIP64 end record. Its 20-byte
    // locator sits right before the ordinary end record and holds the offset of that record.
    if (count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) {
        unsigned char loc[20], rec[56];
        if (eocdPos < 20 || !readAt(z.f, eocdPos - 20, loc, 20) || u32(loc) != 0x07064b50) return errFormat;
        if (!readAt(z.f, u64(loc + 8), rec, 56) || u32(rec) != 0x06064b50) return errFormat;
        count = u64(rec + 32);
        cdSize = u64(rec + 40);
        cdOffset = u64(rec + 48);
    }
    // Subtracting instead of adding keeps large values from wrapping round. Each directory header
    // takes at least 46 bytes, so a cdSize of 460 allows 10 entries at most; this also bounds the
    // loop below.
    if (cdOffset > z.fileSize || cdSize > z.fileSize - cdOffset || count > cdSize / 46) return errFormat;

    std::vector<unsigned char> cd(static_cast<size_t>(cdSize));
    if (!readAt(z.f, cdOffset, cd.data(), cd.size())) return errFormat;
    size_t p = 0;
    for (uint64_t i = 0; i < count; i++) {
        if (p + 46 > cd.size() || u32(&cd[p]) != 0x02014b50) return errFormat;
        const unsigned char* h = &cd[p];
        zipEntry e;
        uint16_t madeBy = u16(h + 4);
        e.Flags = u16(h + 8);
        e.Method = u16(h + 10);
        e.CRC = u32(h + 16);
        e.CompSize = u32(h + 20);
        e.Size = u32(h + 24);
        size_t nameLen = u16(h + 28), extraLen = u16(h + 30), commentLen = u16(h + 32);
        uint32_t external = u32(h + 38);
        e.Offset = u32(h + 42);
        // Must pass before the name and the extra field are touched, as their lengths come from
        // the file.
        if (p + 46 + nameLen + extraLen + commentLen > cd.size()) return errFormat;
        e.Name.assign(reinterpret_cast<const char*>(h + 46), nameLen);
        // ZIP64: the full values follow in the extra field, only for those that overflowed.
        const unsigned char* x = h + 46 + nameLen;
        for (size_t k = 0; k + 4 <= extraLen;) {
            uint16_t id = u16(x + k), len = u16(x + k + 2);
            // A field that runs past the end stops the walk, but the entry stays, with the values
            // found so far.
            if (k + 4 + len > extraLen) break;
            if (id == 0x0001) {
                const unsigned char* v = x + k + 4;
                size_t left = len;
                // Takes the next 8 bytes only for a value that overflowed, so the order of the
                // calls below matters. If Offset alone is 0xFFFFFFFF, the first 8 bytes belong to
                // it.
                auto take = [&](uint64_t& field) {
                    if (field != 0xFFFFFFFF) return true;
                    if (left < 8) return false;
                    field = u64(v);
                    v += 8;
                    left -= 8;
                    return true;
                };
                if (!take(e.Size) || !take(e.CompSize) || !take(e.Offset)) return errFormat;
            }
            k += 4 + len;
        }
        // The upper half holds the Unix mode: 0x81A40000 gives 0x81A4, which is octal 0100644, a
        // regular file.
        if ((madeBy >> 8) == 3) e.Mode = external >> 16;  // made on Unix
        // Archivers mark folders in different ways, so one sign is enough: a final slash, the Unix
        // folder type or the DOS directory bit 0x10.
        e.Dir = (!e.Name.empty() && e.Name.back() == '/') || (e.Mode & 0170000) == 0040000 || (external & 0x10);
        z.entries.push_back(std::move(e));
        p += 46 + nameLen + extraLen + commentLen;
    }
    return {};
}

Error zipSupported(const zipEntry& e) {
    if (e.Flags & 1) return Error::make("zip: " + e.Name + " is encrypted and can't be unpacked");
    // 0 is stored and 8 is deflated, the two that zipRead can unpack.
    if (e.Method != 0 && e.Method != 8)
        return Error::make("zip: " + e.Name + " uses an unsupported compression method (" + std::to_string(e.Method) + ")");
    return {};
}

Error zipRead(zipArchive& z, const zipEntry& e, const std::function<Error(const char*, size_t)>& sink) {
    if (Error err = zipSupported(e)) return err;
    unsigned char lh[30];
    if (!readAt(z.f, e.Offset, lh, 30) || u32(lh) != 0x04034b50) return errFormat;
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the start is worked out from these: offset 100, name 8 and extra 12 give 150.
    uint64_t start = e.Offset + 30 + u16(lh + 26) + u16(lh + 28);
    if (start > z.fileSize || e.CompSize > z.fileSize - start || !seekTo(z.f, start)) return errFormat;

    std::vector<char> in(256 * 1024), out(256 * 1024);
    uint64_t left = e.CompSize, produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    auto emit = [&](const char* d, size_t n) -> Error {
        produced += n;
        // Checked before the sink is called, so it never receives a byte beyond the recorded size.
        if (produced > e.Size) return Error::make("zip: " + e.Name + " is larger than its recorded size");
        crc = crc32(crc, reinterpret_cast<const Bytef*>(d), static_cast<uInt>(n));
        return sink(d, n);
    };
    if (e.Method == 0) {
        // Stored content is copied as it is; an empty entry skips the loop and goes straight to
        // the final check.
        while (left > 0) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
            if (std::fread(in.data(), 1, n, z.f) != n) return Error::make("zip: unexpected end of " + e.Name);
            left -= n;
            if (Error err = emit(in.data(), n)) return err;
        }
    } else {
        z_stream s{};
        // Negative window bits select raw deflate data, since ZIP entries have no zlib or gzip
        // header.
        if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return Error::make("zip: can't start decompressing");
        // Frees zlib's state on every way out, including the early returns for errors and a
        // failing sink.
        struct Ender {
            z_stream* s;
            ~Ender() { inflateEnd(s); }
        } ender{&s};
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            // Refills only once the input is used up. left keeps the reads within this entry, so
            // the bytes of the next one never reach zlib.
            if (s.avail_in == 0 && left > 0) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
                if (std::fread(in.data(), 1, n, z.f) != n) return Error::make("zip: unexpected end of " + e.Name);
                left -= n;
                s.next_in = reinterpret_cast<Bytef*>(in.data());
                s.avail_in = static_cast<uInt>(n);
            }
            s.next_out = reinterpret_cast<Bytef*>(out.data());
            s.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&s, Z_NO_FLUSH);
            // No progress possible: the compressed data ended before its stream did.
            if (rc == Z_BUF_ERROR) return Error::make("zip: unexpected end of " + e.Name);
            if (rc != Z_OK && rc != Z_STREAM_END) return Error::make("zip: " + e.Name + " has damaged compressed data");
            size_t n = out.size() - s.avail_out;
            if (n > 0)
                if (Error err = emit(out.data(), n)) return err;
        }
    }
    // Also catches content that is too short. The sink has had all the data by now, so a caller
    // must treat its output as bad when this error comes back.
    if (produced != e.Size || crc != e.CRC) return Error::make("zip: checksum error in " + e.Name);
    return {};
}
