#include "error.h"

#include <cstdarg>
#include <cstdio>

Error Error::make(std::string message) {
    return Error(std::make_shared<const Info>(Info{std::move(message), nullptr}));
}

Error Error::wrap(const std::string& words, const Error& cause) {
    return Error(std::make_shared<const Info>(Info{words + ": " + cause.message(), cause.info_}));
}

const std::string& Error::message() const {
    static const std::string none;
    return info_ ? info_->message : none;
}

Error Error::cause() const {
    return info_ ? Error(info_->cause) : Error();
}

bool Error::is(const Error& target) const {
    for (auto p = info_; p; p = p->cause)
        if (p == target.info_) return true;
    return false;
}

const Error errCancelled = Error::make("cancelled");

std::string strf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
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
            if (c < 0x20 || c == 0x7f) out += strf("\\x%02x", c);
            else out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string trimSpace(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(ws);
    return s.substr(a, b - a + 1);
}

std::string toLower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}
