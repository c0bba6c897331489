/*
 * Turns a link into an action and carries it out. runURL hands add-on links to their own handler
 * and gives the rest to parseLink, whose result leads to setLAN, a message or runStop. setLAN
 * stores the new setting, stops the server and launches it again with the same config.
 */
#include "lan.h"

#include "config.h"
#include <algorithm>
#include <nlohmann/json.hpp>

#include "addonlink.h"
#include "console.h"
#include "edition.h"
#include "engine.h"
#include "patterns.h"

using namespace std::chrono_literals;

namespace {
int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of one path segment; false when a "%" lacks its two hex digits.
bool pathUnescape(const std::string& s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // The bounds tests make a "%" near the end of the text fail instead of reading past it.
        // For "%2F" the digits are 2 and 15, giving 47, which is "/".
        int a = i + 1 < s.size() ? hexVal(s[i + 1]) : -1;
        int b = i + 2 < s.size() ? hexVal(s[i + 2]) : -1;
        if (a < 0 || b < 0) return false;
        out += static_cast<char>(a * 16 + b);
        i += 2;
    }
    return true;
}
}  // namespace

// Decoding comes before trimming, so an encoded space or quote at either end is removed too. Text
// that can't be decoded is used as it stands. Anything that matches neither phone-access form
// becomes "stop", including an empty link.
linkAction parseLink(const std::string& link) {
    std::string rest = link;
    if (auto colon = rest.find(':'); colon != std::string::npos) rest = rest.substr(colon + 1);
    std::string decoded;
    if (pathUnescape(rest, decoded)) rest = decoded;
    const char* trim = "/ \"'";
    size_t a = rest.find_first_not_of(trim);
    rest = a == std::string::npos ? "" : rest.substr(a, rest.find_last_not_of(trim) - a + 1);
    if (toLower(rest).rfind("lan-on-", 0) == 0) {
        // The prefix is matched without regard to case, but the key is cut from the unlowered text
        // and keeps its own case.
        std::string key = rest.substr(7);
        if (validKey(key)) return {"lan-on", key};
        return {"invalid", ""};
    }
    if (toLower(rest) == "lan-off") return {"lan-off", ""};
    return {"stop", ""};
}

void runURL(const std::string& link) {
    if (isAddonLink(link)) return runAddonURL(link);
    linkAction act = parseLink(link);
    if (act.Kind == "lan-on") return setLAN(true, act.Key);
    if (act.Kind == "lan-off") return setLAN(false, "");
    if (act.Kind == "invalid") {
        header();
        say("  That link wasn't valid, so nothing was changed.");
        clk::sleep(3000ms);
        return;
    }
    runStop();
}

void setLAN(bool on, const std::string& key) {
    header();
    auto r = loadConfig();
    if (r.err) fail(r.err);
    config c = r.value;
    say(on ? "  Turning on phone access..." : "  Turning off phone access...");
    c.LAN = on;
    // Turning access off passes an empty key, so the stored one is cleared.
    c.Key = key;
    if (Error e = saveConfig(c)) fail(e);
    stopServer();
    // Waits up to 10 seconds, 20 turns of 500 ms, for the old server to stop answering before the
    // new one is launched.
    for (int i = 0; i < 20 && healthy(c); ++i) clk::sleep(500ms);
    if (on) {
        say("  If Windows asks whether to allow llama-server on networks,");
        say("  tick \"Private networks\" and click Allow.");
    }
    launch(c, modeRestart);
}
