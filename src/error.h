#pragma once
// Errors are values. An error that wraps a cause writes its own words, ": " and the
// cause's message, and the cause stays recognisable through is().
#include <memory>
#include <string>

class Error {
public:
    Error() = default;
    static Error make(std::string message);
    static Error wrap(const std::string& words, const Error& cause);
    // A whole message that already holds the cause's words somewhere ("%w; …"); the cause
    // stays recognisable.
    static Error wrapAs(std::string message, const Error& cause);

    explicit operator bool() const { return info_ != nullptr; }
    const std::string& message() const;
    Error cause() const;
    // True when this error or one of its causes is target (by identity, not by text).
    bool is(const Error& target) const;

private:
    struct Info {
        std::string message;
        std::shared_ptr<const Info> cause;
    };
    explicit Error(std::shared_ptr<const Info> info) : info_(std::move(info)) {}
    std::shared_ptr<const Info> info_;
};

// A value or the error that kept it from being made.
template <class T>
struct Result {
    T value{};
    Error err;
};

// printf-style formatting into a std::string.
std::string strf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A text in double quotes with backslash escapes for quotes, backslashes and control characters.
std::string quote(const std::string& s);
// Removes leading and trailing white space.
std::string trimSpace(const std::string& s);
std::string toLower(std::string s);

// "cancelled": the user declined. Recognised by identity.
extern const Error errCancelled;
