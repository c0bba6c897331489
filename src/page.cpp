/*
 * Assembles the chat page from embedded files and writes it, with the files it loads, below the ui
 * folder. buildIndexFor cuts parts.html into named sections with parseParts, extends the JSON of
 * the config section with product data and the add-ons, and fills the template's placeholders.
 * writeAssets loads the add-ons once and hands the same list to buildIndexFor and writeAddonFiles,
 * so page and files agree. Add-on scripts and styles pass through safeInline, and JSON through
 * scriptSafeJSON, before they go into the page.
 */
#include "page.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "config.h"
#include "edition.h"
#include "embed.h"
#include "patterns.h"
#include "sys.h"

using nlohmann::json;

// Goes line by line; a marker stores the section before it and opens the next. Text ahead of the
// first marker is dropped, and when a name comes twice the later body wins.
std::map<std::string, std::string> parseParts(const std::string& text) {
    std::map<std::string, std::string> out;
    std::string name;
    size_t bodyStart = std::string::npos;
    auto close = [&](size_t end) {
        if (bodyStart == std::string::npos) return;
        std::string body = text.substr(bodyStart, end - bodyStart);
        while (!body.empty() && body.back() == '\n') body.pop_back();
        out[name] = body;
    };
    for (size_t pos = 0; pos < text.size();) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) break;  // a marker needs its line feed
        // Only short lines can be markers; long lines never reach the regex.
        std::smatch m;
        // The match keeps iterators into this string, so it must be a named variable that lives
        // until m[1] has been read.
        std::string line = text.substr(pos, lf - pos + 1);
        if (line.size() <= 64 && line.rfind("<!-- @", 0) == 0 && std::regex_match(line, m, patterns().section)) {
            // The finished section must be stored before name and bodyStart change; it ends where
            // the marker line begins.
            close(pos);
            name = m[1];
            bodyStart = lf + 1;
        }
        pos = lf + 1;
    }
    // Stores the last section up to the end of the text, including a final line that has no line
    // feed.
    close(text.size());
    return out;
}

std::string base64(std::string_view in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter where char is signed: a byte such as 0x89 would otherwise widen to a
        // negative number and spoil the bits above it. "Man" becomes 0x4D616E and comes out as
        // "TWFu".
        uint32_t v = (uint8_t)in[i] << 16 | (uint8_t)in[i + 1] << 8 | (uint8_t)in[i + 2];
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += t[v & 63];
    }
    // One byte left over gives two characters and "==", two bytes give three and "=": "M" becomes
    // "TQ==", "Ma" becomes "TWE=".
    if (i + 1 == in.size()) {
        uint32_t v = (uint8_t)in[i] << 16;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint8_t)in[i] << 16 | (uint8_t)in[i + 1] << 8;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string scriptSafeJSON(const std::string& s) {
    // In compact JSON these characters can only stand inside texts, so escaping them
    // everywhere is the same as escaping them inside texts.
    std::string out;
    out.reserve(s.size() + 64);
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
            // The bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which JavaScript before
            // ES2019 took as line ends inside string literals. The loop's own step covers the
            // first byte, hence 2 and not 3.
            out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else out += c;
    }
    return out;
}

namespace {
// Stepping over the inserted text keeps a replacement that contains the searched text from being
// replaced again without end. The searched text must not be empty, as that matches everywhere.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}
}  // namespace

Result<std::string> buildIndexFor(const std::vector<loadedAddon>& addons) {
    const EmbeddedFS& common = commonFS();
    const EmbeddedFS& ui = uiFS();
    std::string tpl = common.read("ui-common/template.html");
    if (tpl.empty()) return {{}, Error::make("chat page template missing")};
    std::string favicon = "data:image/png;base64," + base64(ui.read("assets-bible/ui/favicon.png"));

    auto sections = parseParts(ui.read("assets-bible/ui/parts.html"));
    // Has to happen here: the final pass doesn't look inside inserted text, so a {{favicon}}
    // within a section would otherwise reach the page unreplaced.
    for (auto& [_, text] : sections) replaceAll(text, "{{favicon}}", favicon);

    json app;
    try {
        // A missing config section reads as an empty string, which the parser rejects, so it ends
        // in the same error as malformed JSON.
        app = json::parse(sections["config"]);
    } catch (const json::exception& e) {
        return {{}, Error::wrap("chat page config", Error::make(e.what()))};
    }
    // Setting a key on an array or a text throws, and the assignments below stand outside the try
    // block.
    if (!app.is_object()) return {{}, Error::wrap("chat page config", Error::make("not a JSON object"))};

    app["name"] = edition::productName;
    app["scheme"] = edition::stopScheme;
    app["icon"] = favicon;
    app["version"] = edition::productVersion;
    app["opener"] = edition::openerName;

    // A "system" value that isn't a text counts as empty. The add-ons' texts follow in list order,
    // each after a blank line.
    std::string system = app.contains("system") && app["system"].is_string() ? app["system"].get<std::string>() : "";
    for (const auto& a : addons)
        if (!a.System.empty()) system += "\n\n" + a.System;
    app["system"] = system;

    // Starting from an array makes the value [] and not null when there are no add-ons.
    json list = json::array();
    for (const auto& a : addons)
        list.push_back({{"id", a.ID}, {"name", a.Name}, {"version", a.Version}, {"description", a.Description},
                        {"notice", a.Notice}});
    app["addons"] = list;
    app["addonScheme"] = edition::addonScheme;
    app["edition"] = edition::editionID;
    app["builtin"] = json::array();
    for (auto id : edition::builtinAddons) app["builtin"].push_back(id);
    app["addonsPage"] = edition::addonsPage();
    app["catalog"] = edition::addonBase() + "catalog.json";

    // The page's modules ride inside it as inert text, linked in the browser (the chat's by
    // ui-common/modules.js, the edition's by the chat once it has started, before the
    // add-ons' scripts run): the engine serves no other file without the access code once
    // phone access is on.
    auto inert = [](const EmbeddedFS& from, const std::string& dir, const std::string& as) {
        std::string out;
        std::vector<std::string> names;
        from.list(dir, names);
        for (const auto& n : names)
            out += "<script type=\"text/plain\" data-module=\"" + as + "/" + n + "\">" +
                   safeInline(from.read(dir + "/" + n), "script") + "</script>\n";
        return out;
    };
    std::string modules = inert(common, "ui-common/app", "app");
    // The edition's at the end of the page: the chat links them once it has started.
    std::string extraModules = inert(ui, "assets-bible/ui/extra", "bible");
    // Must be set before app is dumped into config below; it stays absent when the edition has no
    // modules of its own.
    if (!extraModules.empty()) app["extension"] = "bible/main.js";

    std::string extraCSS = ui.read("assets-bible/ui/extra.css");
    // Each add-on's script gets a script element of its own: one that doesn't even parse then
    // costs only itself, never the edition's script or the other add-ons.
    std::string addonsJS;
    for (const auto& a : addons) {
        // Add-on styles come after the edition's, so they win between rules of equal weight.
        if (!a.Style.empty()) extraCSS += "\n/* ---- add-on: " + a.ID + " */\n" + safeInline(a.Style, "style");
        if (!a.Script.empty()) addonsJS += "<script>" + addonJS(a) + "</script>\n";
    }

    // The -1 asks for compact output, which scriptSafeJSON relies on. The replace handler
    // substitutes invalid UTF-8, where the default handler would throw.
    std::string config = scriptSafeJSON(app.dump(-1, ' ', false, json::error_handler_t::replace));
    // A section that parts.html doesn't have yields an empty text here, so its placeholder simply
    // disappears.
    const std::pair<std::string, std::string> table[] = {
        {"{{title}}", sections["title"]},
        {"{{favicon}}", favicon},
        {"{{theme}}", sections["theme"]},
        {"{{app.css}}", common.read("ui-common/app.css")},
        {"{{extra.css}}", extraCSS},
        {"{{header}}", sections["header"]},
        {"{{side}}", sections["side"]},
        {"{{footer}}", sections["footer"]},
        {"{{terms}}", sections["terms"]},
        {"{{config}}", config},
        {"{{early.js}}", common.read("ui-common/early.js")},
        {"{{qrcode.js}}", common.read("ui-common/lib/qrcode.js")},
        {"{{modules}}", modules},
        {"{{extra.modules}}", extraModules},
        {"{{modules.js}}", common.read("ui-common/modules.js")},
        {"{{addons.js}}", addonsJS},
    };
    // One pass, left to right: inserted text is never searched again.
    std::string page;
    page.reserve(tpl.size() + (4u << 20));
    // Placeholders are compared with their closing braces, so {{modules}} can't match at
    // {{modules.js}} and the table's order doesn't matter. A brace that starts no known
    // placeholder is copied as it is.
    for (size_t i = 0; i < tpl.size();) {
        bool hit = false;
        if (tpl[i] == '{')
            for (const auto& [ph, value] : table)
                if (tpl.compare(i, ph.size(), ph) == 0) {
                    page += value;
                    i += ph.size();
                    hit = true;
                    break;
                }
        if (!hit) page += tpl[i++];
    }
    return {page, {}};
}

Error writeAssets(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error::wrap("create asset directory", Error::make(ec.message()));

    const std::pair<const char*, const std::string*> texts[] = {
        {"EULA.txt", &edition::eulaText()},
        {"THIRD-PARTY-NOTICES.txt", &edition::noticesText()},
    };
    for (const auto& [name, text] : texts)
        if (Error e = writeFile(dir / name, *text)) return Error::wrap(strf("write %s", name), e.cause() ? e.cause() : e);

    fs::path ui = dir / "ui";
    fs::path lib = ui / "lib";
    // Creates ui as well, being the parent of lib.
    fs::create_directories(lib, ec);
    if (ec) return Error::make("mkdir " + sys::pathText(lib) + ": " + ec.message());

    auto addons = loadAddons(dir);
    auto page = buildIndexFor(addons);
    // The page is complete before the ui folder's files are touched, so a failed assembly leaves
    // an existing index.html alone.
    if (page.err) return page.err;
    if (Error e = writeFile(ui / "index.html", page.value)) return e;
    // The page carries its icon as a data URI and needs no separate file. The error code is
    // ignored, so an absent file is fine.
    fs::remove(ui / "favicon.png", ec);

    for (const char* name : {"pdf.min.mjs", "pdf.worker.min.mjs"})
        if (Error e = writeFile(lib / name, commonFS().read(std::string("ui-common/lib/") + name))) return e;

    std::vector<std::string> names;
    // These come after the common library files, so an edition's file of the same name replaces
    // the common one.
    if (uiFS().list("assets-bible/ui/lib", names))
        for (const auto& n : names)
            if (Error e = writeFile(lib / n, uiFS().read("assets-bible/ui/lib/" + n))) return e;

    return writeAddonFiles(ui, addons);
}

// The script only pushes a function onto window.__addons; the add-on's code runs when that
// function is called. Whichever add-on script comes first creates the array.
std::string addonJS(const loadedAddon& a) {
    nlohmann::json obj = {{"base", "lib/addons/" + a.ID + "/"}, {"id", a.ID}, {"name", a.Name}, {"version", a.Version}};
    std::string addon = scriptSafeJSON(obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // The line feed after the add-on's script keeps a closing "//" comment in it from swallowing
    // the brace that ends the try block.
    return "\n// ---- add-on: " + a.ID + " " + a.Version + "\n" +
           "(window.__addons = window.__addons || []).push(function () {\n"
           "(function (ADDON) {\n"
           "try {\n" +
           safeInline(a.Script, "script") + "\n" +
           "} catch (e) { console.error(\"Add-on \" + ADDON.id + \" failed:\", e); }\n"
           "})(" + addon + ");\n"
           "});\n";
}
