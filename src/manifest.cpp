/*
 * Turns the text of an addon.json into an addonManifest and decides whether it may be used.
 * decodeManifest settles only the JSON shape and the value types; checkManifest then applies the
 * rules on id, folder, version, edition and file names and stops at the first one broken. They are
 * separate calls, so a freshly decoded manifest has passed none of those rules yet. Version texts
 * go through validVersion for their form and cmpVersion for their order.
 */
#include "manifest.h"

#include <nlohmann/json.hpp>
#include <regex>

#include "edition.h"
#include "patterns.h"
#include "sys.h"

using nlohmann::json;

// Lengths are bounded before a regex sees a text: libstdc++'s matcher recurses per character.
bool validAddonID(const std::string& id) { return id.size() <= 32 && std::regex_match(id, patterns().addonID); }

namespace {
// Names Windows takes for devices whatever their extension or letter case ("con.json" opens
// the console), and names it would store without their last dot or space.
bool windowsReserved(const std::string& name) {
    if (!name.empty() && (name.back() == '.' || name.back() == ' ')) return true;
    // Only the text before the first dot counts: "NUL.tar.gz" gives "nul" and is refused,
    // "console.js" gives "console" and passes.
    std::string base = toLower(name.substr(0, name.find('.')));
    if (base == "con" || base == "prn" || base == "aux" || base == "nul") return true;
    // Matches com1 to com9 and lpt1 to lpt9; the size test comes first so that base[3] exists.
    // "com10" passes.
    return base.size() == 4 && (base.rfind("com", 0) == 0 || base.rfind("lpt", 0) == 0) && base[3] >= '1' &&
           base[3] <= '9';
}
}  // namespace

// The pattern admits no slash, backslash or leading dot, so an accepted name is a single path
// component. It does admit a trailing dot, which windowsReserved then refuses.
bool validAddonFile(const std::string& name) {
    return name.size() <= 64 && std::regex_match(name, patterns().addonFile) && !windowsReserved(name);
}

// The version pattern has no length bound, so it is matched by hand: digit groups, single dots.
bool validVersion(const std::string& v) {
    // "1.2.3" counts three groups and returns at the end of the text. "", "1." and "1..2" fail on
    // a group without digits, "1.2.3.4.5" on its fifth group.
    int groups = 0;
    size_t i = 0;
    while (true) {
        size_t start = i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
        if (i == start) return false;
        if (++groups > 4) return false;
        if (i == v.size()) return true;
        if (v[i] != '.') return false;
        ++i;
    }
}

namespace {
Error unreadable(const std::string& why) { return Error::make("addon.json: " + why); }

// A null leaves out untouched and counts as success, the same as an absent key. False means the
// wrong type.
bool takeText(const json& v, std::string& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool takeList(const json& v, std::vector<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_array()) return false;
    // The same key can come twice in different letter case; clearing makes the later list replace
    // the earlier one instead of extending it.
    out.clear();
    for (const auto& e : v) {
        if (!e.is_string()) return false;
        out.push_back(e.get<std::string>());
    }
    return true;
}
}  // namespace

Result<addonManifest> decodeManifest(const std::string& text) {
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception& e) {
        return {{}, unreadable(e.what())};
    }
    if (!j.is_object()) return {{}, unreadable("not a JSON object")};
    addonManifest m;
    // "ID" and "id" are separate keys to the parser. The object is walked in byte order, so "ID"
    // is taken first and a non-null "id" overwrites it.
    for (const auto& [key, v] : j.items()) {
        std::string k = toLower(key);
        bool ok = true;
        if (k == "id") ok = takeText(v, m.ID);
        else if (k == "name") ok = takeText(v, m.Name);
        else if (k == "version") ok = takeText(v, m.Version);
        else if (k == "description") ok = takeText(v, m.Description);
        else if (k == "min_app") ok = takeText(v, m.MinApp);
        else if (k == "editions") ok = takeList(v, m.Editions);
        else if (k == "js") ok = takeText(v, m.JS);
        else if (k == "css") ok = takeText(v, m.CSS);
        else if (k == "files") ok = takeList(v, m.Files);
        else if (k == "system") ok = takeText(v, m.System);
        else if (k == "notice") ok = takeText(v, m.Notice);
        if (!ok) return {{}, unreadable("wrong type for \"" + key + "\"")};
    }
    return {m, {}};
}

Error checkManifest(const addonManifest& m, const fs::path& folder) {
    const std::string id = quote(m.ID);
    if (!validAddonID(m.ID)) return Error::make("invalid add-on id " + id);
    if (!folder.empty()) {
        fs::path f = folder;
        if (!f.has_filename()) f = f.parent_path();  // a trailing separator
        // The folder name must equal the id exactly, letter case included.
        if (sys::pathText(f.filename()) != m.ID) return Error::make(strf("add-on %s is in the wrong folder", id.c_str()));
    }
    // The limit of 60 counts bytes, so a letter that takes two bytes in UTF-8 uses up two.
    if (m.Name.empty() || m.Name.size() > 60 || !validVersion(m.Version))
        return Error::make(strf("add-on %s has an invalid name or version", id.c_str()));
    std::string product(edition::productName);
    // validVersion has to run first, because cmpVersion would read a malformed part as 0. Only -1
    // refuses: version 1.4 satisfies a min_app of "1.4.0".
    if (!m.MinApp.empty() &&
        (!validVersion(m.MinApp) || cmpVersion(std::string(edition::productVersion), m.MinApp) == -1))
        return Error::make(strf("add-on %s needs %s %s or newer", id.c_str(), product.c_str(), m.MinApp.c_str()));
    if (!editionAllowed(m.Editions)) return Error::make(strf("add-on %s isn't made for %s", id.c_str(), product.c_str()));
    std::vector<const std::string*> names = {&m.JS, &m.CSS};
    for (const auto& f : m.Files) names.push_back(&f);
    for (const std::string* n : names) {
        // JS and CSS are optional, so an empty name is no error.
        if (n->empty()) continue;
        if (!validAddonFile(*n) || *n == "addon.json")
            return Error::make(strf("add-on %s lists an invalid file name %s", id.c_str(), quote(*n).c_str()));
    }
    if (m.Files.size() > addonMaxFiles) return Error::make(strf("add-on %s has too many files", id.c_str()));
    return {};
}

namespace {
// The result has at least one part: "" gives one empty part. At the last part dot is npos, and
// substr cuts the huge length to what is left.
std::vector<std::string> splitDots(const std::string& s) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        size_t dot = s.find('.', from);
        parts.push_back(s.substr(from, dot - from));
        if (dot == std::string::npos) return parts;
        from = dot + 1;
    }
}

// A part read as a whole decimal number; 0 when it is not one. Compared as digit strings
// so that long parts never overflow.
std::string number(const std::vector<std::string>& parts, size_t i) {
    // An index past the end counts as 0, which makes "1.2" equal to "1.2.0".
    if (i >= parts.size() || parts[i].empty()) return "0";
    for (char c : parts[i])
        if (c < '0' || c > '9') return "0";
    size_t nz = parts[i].find_first_not_of('0');
    return nz == std::string::npos ? "0" : parts[i].substr(nz);
}
}  // namespace

int cmpVersion(const std::string& a, const std::string& b) {
    auto pa = splitDots(a), pb = splitDots(b);
    for (size_t i = 0; i < pa.size() || i < pb.size(); ++i) {
        std::string x = number(pa, i), y = number(pb, i);
        // Without leading zeros the longer digit string is the larger number: "10" beats "9" by
        // length. Equal lengths compare as text, so "12" beats "10".
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    }
    return 0;
}

// An empty list means no restriction; otherwise one entry must equal the edition's id exactly.
bool editionAllowed(const std::vector<std::string>& editions) {
    if (editions.empty()) return true;
    for (const auto& e : editions)
        if (e == edition::editionID) return true;
    return false;
}

bool isBuiltin(const std::string& id) {
    for (auto b : edition::builtinAddons)
        if (id == b) return true;
    return false;
}

fs::path addonsDir(const fs::path& dir) { return dir / "addons"; }
