/*
 * Walks a gzip-compressed tar stream from front to back, giving one entry at a time. tarOpen must
 * succeed first; then tarNext finds the next header and tarRead may stream that entry's content
 * before the following tarNext. They share the reader's pending and pad counts, which tell tarNext
 * how much of the current entry is still ahead. Every byte passes through inflateSome, which
 * refills the input buffer from the file and crosses from one gzip member to the next.
 */
#include "tarreader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "sys.h"

namespace {
const Error errTar = Error::make("tar: not a valid archive");

// Fills exactly n bytes; fewer only at the end of the data.
Result<size_t> inflateSome(tarGzReader& r, unsigned char* out, size_t n) {
    size_t got = 0;
    while (got < n && !r.zEnded) {
        if (r.z.avail_in == 0) {
            size_t k = std::fread(r.in.data(), 1, r.in.size(), r.f);
            // The file ran out while a gzip stream was still open, so this is an error; a regular
            // end sets zEnded below instead.
            if (k == 0) return {got, Error::make("tar: unexpected end of the compressed data")};
            r.z.next_in = r.in.data();
            r.z.avail_in = static_cast<uInt>(k);
        }
        r.z.next_out = out + got;
        r.z.avail_out = static_cast<uInt>(n - got);
        int rc = inflate(&r.z, Z_NO_FLUSH);
        // avail_out was set to n - got, so this is the new total: with n = 512 and got = 200, zlib
        // gets room for 312, and if 100 stay free, got becomes 412.
        got = n - r.z.avail_out;
        if (rc == Z_STREAM_END) {
            // Another gzip member may follow.
            if (r.z.avail_in == 0) {
                size_t k = std::fread(r.in.data(), 1, r.in.size(), r.f);
                r.z.next_in = r.in.data();
                r.z.avail_in = static_cast<uInt>(k);
            }
            // A member's end is the end of the data only if the file has no more bytes. Otherwise
            // the state is reset for the next member, and the input already buffered is kept.
            if (r.z.avail_in == 0) r.zEnded = true;
            else inflateReset(&r.z);
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            // Z_BUF_ERROR doesn't count as damage: it means only that this call made no progress,
            // and the next pass can refill the input.
            return {got, Error::make("tar: damaged compressed data")};
        }
    }
    return {got, {}};
}

// Turns the short count that inflateSome allows at the end of the data into an error, for callers
// that know how much must follow.
Error readExact(tarGzReader& r, unsigned char* out, size_t n) {
    Result<size_t> k = inflateSome(r, out, n);
    if (k.err) return k.err;
    if (k.value != n) return Error::make("tar: unexpected end of the archive");
    return {};
}

// Decompresses and discards, because a position in the unpacked stream can't be reached by seeking
// in the file.
Error skip(tarGzReader& r, uint64_t n) {
    unsigned char buf[4096];
    while (n > 0) {
        size_t k = static_cast<size_t>(std::min<uint64_t>(n, sizeof buf));
        if (Error e = readExact(r, buf, k)) return e;
        n -= k;
    }
    return {};
}

// Content is padded to whole 512-byte blocks: size 1000 gives 24. The outer remainder turns 512
// into 0 for sizes that already fit, such as 1024.
uint64_t padOf(uint64_t size) { return (512 - size % 512) % 512; }

bool octal(const unsigned char* p, size_t n, uint64_t& out) {
    if (p[0] & 0x80) {  // base-256 for large sizes
        out = p[0] & 0x7f;
        for (size_t i = 1; i < n; i++) out = out << 8 | p[i];
        return true;
    }
    out = 0;
    size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == 0)) i++;
    // Stops at the first byte that isn't an octal digit, so the closing null or space needs no
    // special care: "0000644" gives 420.
    for (; i < n && p[i] >= '0' && p[i] <= '7'; i++) out = out * 8 + (p[i] - '0');
    return true;
}

// A name may fill its whole field without a closing null, so the length is bounded by n.
std::string field(const unsigned char* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len]) len++;
    return std::string(reinterpret_cast<const char*>(p), len);
}

Result<std::string> readText(tarGzReader& r, uint64_t size) {
    // The text is held in memory whole, so a record over 1 MiB is refused before the string is
    // allocated.
    if (size > (1 << 20)) return {"", errTar};
    std::string s(static_cast<size_t>(size), '\0');
    if (Error e = readExact(r, reinterpret_cast<unsigned char*>(s.data()), s.size())) return {"", e};
    // These records never set pending and pad, so their padding must be consumed here for the next
    // header to line up.
    if (Error e = skip(r, padOf(size))) return {"", e};
    return {s, {}};
}
}  // namespace

tarGzReader::~tarGzReader() {
    if (zReady) inflateEnd(&z);
    if (f) std::fclose(f);
}

Error tarOpen(const std::filesystem::path& path, tarGzReader& r) {
    Result<std::FILE*> f = sys::openFile(path, sys::FileMode::read);
    if (f.err) return f.err;
    // Handed over before anything else can fail, so that the destructor closes the file on each
    // error path.
    r.f = f.value;
    r.in.resize(256 * 1024);
    // 15 is the largest window, and adding 16 makes zlib expect a gzip wrapper.
    if (inflateInit2(&r.z, 15 + 16) != Z_OK) return Error::make("tar: can't start decompressing");
    r.zReady = true;
    return {};
}

Result<bool> tarNext(tarGzReader& r, tarEntry& out) {
    // The caller may have read all, part or none of the content; whatever is left, plus the
    // padding, is passed over to reach the next header.
    if (Error e = skip(r, r.pending + r.pad)) return {false, e};
    r.pending = r.pad = 0;
    // Declared outside the loop, so that they outlast the extension records and reach the ordinary
    // header that follows, but not the entry after that one.
    std::string longName, longLink, paxPath, paxLink;
    // A pax size record belongs to the entry after its header.
    std::optional<uint64_t> paxSize;
    for (;;) {
        unsigned char h[512];
        Result<size_t> k = inflateSome(r, h, 512);
        if (k.err) return {false, k.err};
        if (k.value == 0) return {false, {}};  // archive without its end blocks
        if (k.value != 512) return {false, Error::make("tar: unexpected end of the archive")};
        if (std::all_of(h, h + 512, [](unsigned char c) { return c == 0; })) return {false, {}};
        uint64_t sum = 0, want = 0;
        // The sum is taken with the checksum's own eight bytes counted as spaces, as they were
        // when it was computed.
        for (int i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? ' ' : h[i];
        octal(h + 148, 8, want);
        if (sum != want) return {false, Error::make("tar: header checksum error")};

        tarEntry e;
        uint64_t mode = 0;
        octal(h + 100, 8, mode);
        octal(h + 124, 12, e.Size);
        e.Mode = static_cast<uint32_t>(mode);
        // Old archives leave the type byte zero for a regular file.
        e.Type = h[156] ? static_cast<char>(h[156]) : '0';
        e.Name = field(h, 100);
        e.LinkTarget = field(h + 157, 100);
        if (std::memcmp(h + 257, "ustar", 5) == 0) {
            std::string prefix = field(h + 345, 155);
            // Only the magic with a null after it has a name prefix here; GNU archives put a space
            // there and use those bytes differently.
            if (!prefix.empty() && std::memcmp(h + 257, "ustar\0", 6) == 0) e.Name = prefix + "/" + e.Name;
        }
        if (e.Type == 'L' || e.Type == 'K' || e.Type == 'x' || e.Type == 'g') {
            Result<std::string> text = readText(r, e.Size);
            // Records of type 'g' are read too, to move past them, but their text isn't used.
            if (text.err) return {false, text.err};
            std::string t = text.value;
            if (e.Type == 'L') longName = field(reinterpret_cast<const unsigned char*>(t.data()), t.size());
            if (e.Type == 'K') longLink = field(reinterpret_cast<const unsigned char*>(t.data()), t.size());
            if (e.Type == 'x') {
                // Records "LEN key=value\n".
                size_t p = 0;
                while (p < t.size()) {
                    size_t sp = t.find(' ', p);
                    if (sp == std::string::npos) break;
                    size_t len = std::strtoull(t.c_str() + p, nullptr, 10);
                    if (len == 0 || p + len > t.size()) break;
                    // The length counts the whole record, its own digits and the line feed
                    // included. For "18 path=dir/a.txt\n", sp is 2 and 14 characters are taken
                    // from index 3: "path=dir/a.txt".
                    std::string rec = t.substr(sp + 1, p + len - sp - 2);
                    size_t eq = rec.find('=');
                    if (eq != std::string::npos) {
                        if (rec.compare(0, eq, "path") == 0) paxPath = rec.substr(eq + 1);
                        if (rec.compare(0, eq, "linkpath") == 0) paxLink = rec.substr(eq + 1);
                        if (rec.compare(0, eq, "size") == 0) paxSize = std::strtoull(rec.c_str() + eq + 1, nullptr, 10);
                    }
                    p += len;
                }
            }
            continue;
        }
        // Later assignments win: a pax value replaces a GNU long name, which replaces the header's
        // field.
        if (!longName.empty()) e.Name = longName;
        if (!paxPath.empty()) e.Name = paxPath;
        if (!longLink.empty()) e.LinkTarget = longLink;
        if (!paxLink.empty()) e.LinkTarget = paxLink;
        // Must come before pending and pad are set, since both follow from the final size.
        if (paxSize) e.Size = *paxSize;
        r.pending = e.Size;
        r.pad = padOf(e.Size);
        out = e;
        return {true, {}};
    }
}

Error tarRead(tarGzReader& r, const std::function<Error(const char*, size_t)>& sink) {
    std::vector<unsigned char> buf(256 * 1024);
    while (r.pending > 0) {
        size_t k = static_cast<size_t>(std::min<uint64_t>(r.pending, buf.size()));
        if (Error e = readExact(r, buf.data(), k)) return e;
        // Counted before the sink runs, so the position stays right even if the sink fails and the
        // caller goes on with tarNext.
        r.pending -= k;
        if (Error e = sink(reinterpret_cast<const char*>(buf.data()), k)) return e;
    }
    return {};
}
