/*
 * Finds the install folder, reads and writes config.json there, and supplies the file and time
 * helpers used around it. Loading runs from readFile through decodeConfig to the defaults in
 * loadConfig; saving runs from encodeConfig through writeFile and then restricts the file to its
 * owner. Failures travel back as Error values with the path or key in the text. The settings are
 * passed by value or reference, so a change lasts only once saveConfig has been called.
 */
#include "config.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "clock.h"
#include "edition.h"
#include "sys.h"

using nlohmann::json;

fs::path installDir() {
    std::string base = sys::getEnv("LOCALAPPDATA");
    // These two variables are consulted on Linux as well and win there when set, ahead of
    // XDG_DATA_HOME and ~/.local/share.
    if (base.empty()) base = sys::getEnv("APPDATA");
#if !defined(_WIN32)
    // Linux has no application-data variables; use the XDG data folder instead.
    if (base.empty()) base = sys::getEnv("XDG_DATA_HOME");
    if (base.empty() && !sys::getEnv("HOME").empty()) base = sys::getEnv("HOME") + "/.local/share";
#endif
    fs::path dir = base.empty() ? fs::path() : sys::pathFromText(base);
    for (auto part : edition::installPath) dir /= fs::path(std::string(part));
    return dir;
}

fs::path configPath() { return installDir() / "config.json"; }

static std::string sysMessage(int err) { return err ? std::strerror(err) : "unknown error"; }

Result<std::string> readFile(const fs::path& p) {
    // Cleared first so that a failed open can't report an older error; if the stream sets no
    // errno, sysMessage says "unknown error".
    errno = 0;
    std::ifstream f(p, std::ios::binary);
    if (!f) return {{}, Error::wrap("open " + sys::pathText(p), Error::make(sysMessage(errno)))};
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad()) return {{}, Error::wrap("read " + sys::pathText(p), Error::make(sysMessage(errno)))};
    return {ss.str(), {}};
}

Error writeFile(const fs::path& p, std::string_view data) {
    errno = 0;
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    if (!f) return Error::wrap("open " + sys::pathText(p), Error::make(sysMessage(errno)));
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffered bytes, so a full disk may show up only here. The stream is
    // tested after the close for that reason.
    f.close();
    if (!f) return Error::wrap("write " + sys::pathText(p), Error::make(sysMessage(errno)));
    return {};
}

namespace {
Error typeError(const std::string& key, const char* want) {
    return Error::make("config.json: \"" + key + "\" must be " + want);
}

// A JSON null counts as "not given" in all three take functions: out keeps the default it came
// with and no error is raised.
Error takeText(const json& v, const std::string& key, std::string& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return typeError(key, "a text");
    out = v.get<std::string>();
    return {};
}

Error takeInt(const json& v, const std::string& key, int64_t& out) {
    if (v.is_null()) return {};
    // The parser stores whole numbers without a minus sign as unsigned, and is_number_integer is
    // true for those too. So -1 is taken here, while 8080 goes to the next branch.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<int64_t>();
        return {};
    }
    // The bound keeps the cast from wrapping: 9223372036854775808 is one above INT64_MAX and ends
    // in the type error, as does 1.5.
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        out = static_cast<int64_t>(v.get<uint64_t>());
        return {};
    }
    return typeError(key, "a whole number");
}

Error takeBool(const json& v, const std::string& key, bool& out) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return typeError(key, "true or false");
    out = v.get<bool>();
    return {};
}
}  // namespace

Result<config> decodeConfig(const std::string& text) {
    config c;
    // The false turns exceptions off: bad text, an empty file included, comes back as a discarded
    // value.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return {{}, Error::make("config.json: not valid JSON")};
    if (j.is_null()) return {c, {}};
    if (!j.is_object()) return {{}, Error::make("config.json: not a JSON object")};
    for (auto it = j.begin(); it != j.end(); ++it) {
        // Keys match in any case. The object is iterated in sorted order, so if both "Port" and
        // "port" are present, the lower-case one comes later and wins. Unknown keys are ignored,
        // and the next save drops them because encodeConfig writes only the fields of config.
        std::string k = toLower(it.key());
        const json& v = it.value();
        Error e;
        if (k == "version") e = takeText(v, k, c.Version);
        else if (k == "model") e = takeText(v, k, c.Model);
        else if (k == "model_label") e = takeText(v, k, c.ModelName);
        else if (k == "port") e = takeInt(v, k, c.Port);
        else if (k == "ctx") e = takeInt(v, k, c.Ctx);
        else if (k == "installed") e = takeText(v, k, c.Installed);
        else if (k == "terms_accepted") e = takeText(v, k, c.TermsAccepted);
        else if (k == "lan") e = takeBool(v, k, c.LAN);
        else if (k == "key") e = takeText(v, k, c.Key);
        // The first wrong type ends the decoding, and the caller gets an empty config rather than
        // a half-filled one.
        if (e) return {{}, e};
    }
    return {c, {}};
}

Result<config> loadConfig() {
    auto r = readFile(configPath());
    if (r.err) return {{}, r.err};
    auto d = decodeConfig(r.value);
    if (d.err) return d;
    // Zero means "not set", whether the key is absent, null or written as 0. The defaults are
    // filled in here and not in decodeConfig, which returns the zeros as they are.
    if (d.value.Port == 0) d.value.Port = edition::port;
    if (d.value.Ctx == 0) d.value.Ctx = edition::ctxSize;
    return d;
}

// The layout is built by hand to keep a fixed key order; each text still goes through the JSON
// library for quoting and escaping.
std::string encodeConfig(const config& c) {
    auto s = [](const std::string& v) { return json(v).dump(); };
    std::string out = "{\n";
    out += "  \"version\": " + s(c.Version) + ",\n";
    out += "  \"model\": " + s(c.Model) + ",\n";
    out += "  \"model_label\": " + s(c.ModelName) + ",\n";
    out += "  \"port\": " + std::to_string(c.Port) + ",\n";
    out += "  \"ctx\": " + std::to_string(c.Ctx) + ",\n";
    out += "  \"installed\": " + s(c.Installed);
    // Each optional key brings its own leading comma and line feed, so the JSON stays valid
    // whichever of the three are left out. When absent, they decode to their defaults.
    if (!c.TermsAccepted.empty()) out += ",\n  \"terms_accepted\": " + s(c.TermsAccepted);
    if (c.LAN) out += ",\n  \"lan\": true";
    if (!c.Key.empty()) out += ",\n  \"key\": " + s(c.Key);
    out += "\n}";
    return out;
}

Error saveConfig(const config& c) {
    fs::path p = configPath();
    Error e = writeFile(p, encodeConfig(c));
    // It can hold the phone-access code.
    if (!e) sys::restrictToOwner(p);
    return e;
}

namespace {
// Trailing separators are cut so that "/a/b/" equals "/a/b", but the roots "/" and "C:\" keep
// theirs. The path need not exist, because the cleaning is done on the text alone and links are
// not followed.
std::string cleanAbsolute(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec) return {};
    std::string s = sys::pathText(a.lexically_normal());
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && !(s.size() == 3 && s[1] == ':')) s.pop_back();
    return s;
}
}  // namespace

bool samePath(const fs::path& a, const fs::path& b) {
    return sys::samePathText(cleanAbsolute(a), cleanAbsolute(b));
}

Error copyFile(const fs::path& src, const fs::path& dst) {
    errno = 0;
    std::ifstream in(src, std::ios::binary);
    if (!in) return Error::wrap("open " + sys::pathText(src), Error::make(sysMessage(errno)));
    errno = 0;
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    if (!out) return Error::wrap("open " + sys::pathText(dst), Error::make(sysMessage(errno)));
    char buf[1 << 16];
    while (in) {
        in.read(buf, sizeof buf);
        // The last read usually falls short and puts the stream in a failed state, yet gcount
        // still reports its bytes, so they are written before the loop tests the stream. 150000
        // bytes arrive as 65536, 65536 and 18928.
        std::streamsize n = in.gcount();
        if (n > 0 && !out.write(buf, n)) return Error::wrap("write " + sys::pathText(dst), Error::make(sysMessage(errno)));
    }
    if (in.bad()) return Error::wrap("read " + sys::pathText(src), Error::make(sysMessage(errno)));
    out.close();
    if (!out) return Error::wrap("close " + sys::pathText(dst), Error::make(sysMessage(errno)));
    return {};
}

std::error_code renameRetried(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (int tries = 1;; ++tries) {
        auto& fails = sys::testFaults().renameFails;
        if (fails && fails(sys::pathText(to))) ec = std::make_error_code(std::errc::permission_denied);
        else fs::rename(from, to, ec);
        // The eighth failure leaves without another wait, so a blocked rename gives up after seven
        // sleeps, 3.5 s on the clock, and returns the last error.
        if (!ec || tries == 8) break;
        clk::sleep(std::chrono::milliseconds(500));
    }
    return ec;
}

std::string rfc3339(std::time_t t, long offsetSeconds) {
    // Moving the time by the offset and then formatting it as UTC gives the local wall time
    // without using the machine's own zone: t = 0 with offset 3600 becomes
    // 1970-01-01T01:00:00+01:00.
    std::time_t shifted = t + offsetSeconds;
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &shifted);
#else
    gmtime_r(&shifted, &tm);
#endif
    std::string s = strf("%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                         tm.tm_min, tm.tm_sec);
    if (offsetSeconds == 0) return s + "Z";
    // The sign is printed separately, so hours and minutes come from the absolute value: -12600
    // gives 3 and 30, printed as -03:30.
    long off = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    return s + strf("%c%02ld:%02ld", offsetSeconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
}

std::string nowStamp() {
    std::time_t t = std::time(nullptr);
    std::tm local{}, utc{};
#if defined(_WIN32)
    localtime_s(&local, &t);
    gmtime_s(&utc, &t);
#else
    localtime_r(&t, &local);
    gmtime_r(&t, &utc);
#endif
    // Offset = local wall time minus UTC wall time, both read as if they were UTC.
    local.tm_isdst = 0;
    // Both flags must be equal, or mktime would take the summer hour off one side only. With both
    // at 0 the zone's own shift cancels out: local 14:00 against UTC 12:00 leaves 7200 seconds.
    utc.tm_isdst = 0;
    long off = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&utc)));
    return rfc3339(t, off);
}
