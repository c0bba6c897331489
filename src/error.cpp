/*
 * Implements errors as shared, unchangeable records linked from wrapper to cause, plus the text
 * helpers used around them. Copying an Error copies a pointer, which is what lets is() recognise a
 * particular error after several wrappings. An Error without a record means success.
 */
#include "error.h"

#include <cstdarg>
#include <cstdio>

// Each call makes a new record, so two errors made with the same text are not the same error to
// is().
Error Error::make(std::string message) {
    return Error(std::make_shared<const Info>(Info{std::move(message), nullptr}));
}

// Wrapping "disk full" with "write a.part" gives "write a.part: disk full".
Error Error::wrap(const std::string& words, const Error& cause) {
    return Error(std::make_shared<const Info>(Info{words + ": " + cause.message(), cause.info_}));
}

Error Error::wrapAs(std::string message, const Error& cause) {
    return Error(std::make_shared<const Info>(Info{std::move(message), cause.info_}));
}

const std::string& Error::message() const {
    // Gives callers a reference that stays valid when there is no error.
    static const std::string none;
    return info_ ? info_->message : none;
}

Error Error::cause() const {
    return info_ ? Error(info_->cause) : Error();
}

bool Error::is(const Error& target) const {
    // Compares record addresses along the chain. An empty target is never found, because the loop
    // ends before comparing a null pointer.
    for (auto p = info_; p; p = p->cause)
        if (p == target.info_) return true;
    return false;
}

const Error errCancelled = Error::make("cancelled");

std::string strf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves ap for the
    // second pass.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // The extra byte is for the terminator vsnprintf writes; it is cut off afterwards.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, ap);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    return out;
}

std::string quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable; byte 0x01
            // becomes \x01.
            if (c < 0x20 || c == 0x7f) out += strf("\\x%02x", c);
            else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

namespace {
// Length of the white-space character that starts at s[i] (ASCII or Unicode), or 0.
size_t spaceAt(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    // Reads past the end give 0, so a cut-off sequence matches nothing.
    auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // next line, no-break space
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // ogham space mark
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // medium mathematical space
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // ideographic space
    return 0;
}
}  // namespace

std::string trimSpace(const std::string& s) {
    size_t a = 0;
    while (a < s.size()) {
        size_t n = spaceAt(s, a);
        if (!n) break;
        a += n;
    }
    size_t b = s.size();
    while (b > a) {
        // Find the start of the last character and see whether it is a space.
        size_t start = b - 1;
        while (start > a && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        size_t n = spaceAt(s, start);
        // The space must end exactly at b. For the bytes 61 C2 A0, start steps back to 1, n is 2,
        // and b moves from 3 to 1, leaving "a".
        if (!n || start + n != b) break;
        b = start;
    }
    return s.substr(a, b - a);
}

std::string toLower(std::string s) {
    // Changes ASCII letters only, whatever the locale; other bytes stay as they are.
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}
