/*
 * Checks a file against the size and SHA-256 digest in its asset record. The record's own fields
 * are tested first, then the file's type and length, and the contents are hashed last, so the
 * costly step runs only when the cheap ones pass. An empty Error means the check passed.
 */
#include "integrity.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "sys.h"

namespace {
bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Large enough that the hash, not the reads, sets the pace.
constexpr size_t hashChunk = 1 << 20;
}  // namespace

// A record passes with a size above zero and exactly 64 hex digits in either case. The positive
// size also lets verifyAssetFile cast it to unsigned without wrapping.
Error validateAsset(const asset& a) {
    bool ok = a.Size > 0 && a.SHA256.size() == 64;
    for (char c : a.SHA256) ok = ok && hexDigit(c);
    if (!ok) return Error::make(strf("%s has invalid size or SHA256 metadata", a.Name.c_str()));
    return {};
}

Error verifyAssetFile(const asset& a, const std::filesystem::path& path) {
    if (Error e = validateAsset(a)) return e;
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec) return Error::make(sys::pathText(path) + ": " + ec.message());
    // The size test comes first: a file of the wrong length costs no hashing.
    if (!std::filesystem::is_regular_file(st) || std::filesystem::file_size(path, ec) != static_cast<uintmax_t>(a.Size) || ec)
        return Error::make(strf("%s has an unexpected file type or size", a.Name.c_str()));
    Result<std::string> sum = fileSHA256(path);
    if (sum.err) return sum.err;
    // fileSHA256 writes lower-case digits, so an upper-case digest in the record is lowered before
    // the comparison.
    if (sum.value != toLower(a.SHA256)) return Error::make(strf("%s did not match its expected checksum", a.Name.c_str()));
    return {};
}

Result<std::string> fileSHA256(const std::filesystem::path& path) {
    Result<std::FILE*> f = sys::openFile(path, sys::FileMode::read);
    if (f.err) return {"", f.err};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(f.value, std::fclose);
    // Reads already come in 1 MiB blocks, so stdio's own buffer is turned off. This has to happen
    // before the first read.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    sys::Sha256 h;
    std::vector<char> buf(hashChunk);
    for (;;) {
        size_t n = std::fread(buf.data(), 1, buf.size(), file.get());
        h.update(buf.data(), n);
        // A short read means end of file or an error, and ferror below tells them apart. A file of
        // exactly 1 MiB takes a second read that returns 0 bytes.
        if (n < buf.size()) break;
    }
    if (std::ferror(file.get())) return {"", Error::make("read " + sys::pathText(path) + ": " + std::strerror(errno))};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : h.finish()) {
        // High half first: 0xA7 gives 10 and 7, appended as "a7".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return {out, {}};
}
