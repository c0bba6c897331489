#pragma once
// The patterns every run compiles once at its start.
#include <regex>
#include <string>

struct Patterns {
    std::regex addonID{"^[a-z0-9][a-z0-9-]{1,31}$"};
    std::regex addonFile{"^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$"};
    std::regex ver{"^[0-9]+(\\.[0-9]+){0,3}$"};
    // A section marker line of parts.html, matched against one line with its line feed.
    std::regex section{"^<!-- @([a-z]+) -->\n$"};
    std::regex key{"^[A-Za-z0-9]{16,64}$"};
};

const Patterns& patterns();

inline bool validKey(const std::string& k) {
    // Bound the input before the regex sees it: libstdc++'s matcher recurses per character.
    return k.size() <= 64 && std::regex_match(k, patterns().key);
}
