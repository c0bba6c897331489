/*
 * Holds checkManifest to its exact error texts, cmpVersion to its ordering and decodeManifest to
 * the keys and types it accepts. Most rule tests start from a valid manifest, break one field and
 * compare the complete message, where an empty string means acceptance. A manifest that breaks
 * several rules gets the message of the first one in a fixed order, so both the wording and the
 * order of the checks are pinned here.
 */
#include "manifest.h"

#include <gtest/gtest.h>

namespace {
addonManifest good() {
    addonManifest m;
    m.ID = "psalms";
    m.Name = "Psalms";
    m.Version = "1.0";
    return m;
}

// Folds the result into a string so that one comparison covers both outcomes. The default empty
// folder leaves the folder rule out, as good() passes without one.
std::string check(const addonManifest& m, const fs::path& folder = {}) {
    Error e = checkManifest(m, folder);
    return e ? e.message() : "";
}
}  // namespace

TEST(Manifest, IdRule) {
    // Lengths 1 and 33 lie just outside the permitted 2 to 32. The id ending in a line feed guards
    // against a pattern whose end anchor tolerates a final line feed.
    for (std::string id : std::vector<std::string>{"a", "-ab", "Ab", "a_b", std::string(33, 'a'), "", "ab/", "a b", "ab\n"}) {
        addonManifest m = good();
        m.ID = id;
        EXPECT_EQ(check(m), "invalid add-on id " + quote(id)) << id;
    }
    for (std::string id : std::vector<std::string>{"ab", "a-", "0x", std::string(32, 'z')}) {
        addonManifest m = good();
        m.ID = id;
        EXPECT_EQ(check(m), "") << id;
    }
}

TEST(Manifest, FolderMustBeTheIdExactly) {
    EXPECT_EQ(check(good(), fs::path("x") / "addons" / "psalms"), "");
    EXPECT_EQ(check(good(), fs::path("x") / "addons" / "Psalms"), "add-on \"psalms\" is in the wrong folder");
    EXPECT_EQ(check(good(), fs::path("x") / "psalms" / "other"), "add-on \"psalms\" is in the wrong folder");
}

TEST(Manifest, NameAndVersion) {
    const std::string bad = "add-on \"psalms\" has an invalid name or version";
    // The name limit is 60 bytes, not characters: 30 two-byte letters make 60 and pass, 31 make 62
    // and fail. A version is one to four groups of ASCII digits joined by single dots, and a group
    // may be very long.
    struct Case {
        std::string name, version;
        bool ok;
    } cases[] = {
        {std::string(60, 'n'), "1", true},
        {std::string(61, 'n'), "1", false},
        {"", "1", false},
        {[] { std::string s; for (int i = 0; i < 30; ++i) s += "\xC3\xA9"; return s; }(), "1", true},
        {[] { std::string s; for (int i = 0; i < 31; ++i) s += "\xC3\xA9"; return s; }(), "1", false},
        {"P", "1.2.3.4", true},
        {"P", "1.2.3.4.5", false},
        {"P", "1.2a", false},
        {"P", "1..2", false},
        {"P", "1.2 ", false},
        {"P", "", false},
        {"P", ".1", false},
        {"P", "1.", false},
        {"P", "\xD9\xA1", false},  // a non-ASCII digit
        {"P", std::string(100000, '7'), true},
    };
    for (const auto& c : cases) {
        addonManifest m = good();
        m.Name = c.name;
        m.Version = c.version;
        EXPECT_EQ(check(m), c.ok ? "" : bad) << c.name << " / " << c.version.substr(0, 20);
    }
}

TEST(Manifest, MinAppAndEditions) {
    // The application counts as version 1.4.0, so 1.4 and 1.4.0 are just met. An empty minimum
    // asks for nothing.
    for (std::string v : {"", "1.4", "1.4.0", "1.3.9", "0"}) {
        addonManifest m = good();
        m.MinApp = v;
        EXPECT_EQ(check(m), "") << v;
    }
    // A malformed minimum is refused with the same text. Comparison alone wouldn't stop "soon",
    // since a group without a number counts as 0 there.
    for (std::string v : {"1.4.1", "2", "soon", "1.4.0.0.1"}) {
        addonManifest m = good();
        m.MinApp = v;
        EXPECT_EQ(check(m), "add-on \"psalms\" needs Corvane AI Company Sunmere Bible " + v + " or newer") << v;
    }
    struct Case {
        std::vector<std::string> list;
        bool ok;
    } cases[] = {{{}, true}, {{"sunmere-bible", "other"}, true}, {{"SUNMERE-BIBLE"}, false}, {{"other"}, false},
                 {{" sunmere-bible"}, false}};
    // An empty list admits this edition; otherwise one entry has to equal its id exactly, capitals
    // and spaces included.
    for (const auto& c : cases) {
        EXPECT_EQ(editionAllowed(c.list), c.ok);
        addonManifest m = good();
        m.Editions = c.list;
        EXPECT_EQ(check(m), c.ok ? "" : "add-on \"psalms\" isn't made for Corvane AI Company Sunmere Bible");
    }
}

TEST(Manifest, FileNamesThenCount) {
    auto bad = [](const std::string& n) { return "add-on \"psalms\" lists an invalid file name " + quote(n); };
    addonManifest m = good();
    m.JS = "addon.json";
    EXPECT_EQ(check(m), bad("addon.json"));
    // The reserved name is matched with case, so this spelling is an ordinary file name. It stays
    // as the valid script while the style name is tested.
    m.JS = "Addon.json";
    EXPECT_EQ(check(m), "");
    m.CSS = "style sheet.css";
    EXPECT_EQ(check(m), bad("style sheet.css"));
    m.CSS = "";  // empty names are skipped
    for (std::string f : std::vector<std::string>{"data/book.json", "..\\x", "..", ".hidden", "a:b", std::string(65, 'f'), "C:x"}) {
        m.Files = {"ok.json", f};
        EXPECT_EQ(check(m), bad(f)) << f;
    }
    m.Files = {"", std::string(64, 'f')};
    EXPECT_EQ(check(m), "");
    // js before css before files: the first failing name is named.
    m.JS = "a/b";
    m.CSS = "c/d";
    m.Files = {"e/f"};
    EXPECT_EQ(check(m), bad("a/b"));

    addonManifest many = good();
    for (int i = 0; i < 200; ++i) many.Files.push_back("f" + std::to_string(i));
    EXPECT_EQ(check(many), "");
    many.Files.push_back("f200");
    EXPECT_EQ(check(many), "add-on \"psalms\" has too many files");
    // Replacing the last entry keeps the count at 201, so both rules are broken at once.
    many.Files.back() = "bad/name";
    EXPECT_EQ(check(many), bad("bad/name")) << "names are checked before the count";
}

TEST(Manifest, RulesInOrder) {
    // Starts with several rules broken and repairs them in turn, so that each message reveals the
    // next rule: id, folder, name and version, then minimum version before editions.
    addonManifest m;
    m.ID = "Bad";
    m.Name = "";
    m.MinApp = "9";
    EXPECT_EQ(check(m, "elsewhere"), "invalid add-on id \"Bad\"");
    m.ID = "good";
    EXPECT_EQ(check(m, "elsewhere"), "add-on \"good\" is in the wrong folder");
    EXPECT_EQ(check(m, "good"), "add-on \"good\" has an invalid name or version");
    m.Name = "G";
    m.Version = "1";
    m.Editions = {"other"};
    EXPECT_EQ(check(m), "add-on \"good\" needs Corvane AI Company Sunmere Bible 9 or newer");
}

TEST(Manifest, CompareVersions) {
    // Missing, empty and non-numeric groups count as 0, and groups compare by value, so 1.10 is
    // above 1.9. The 20-digit pair exceeds 64 bits, so converting a group to a built-in integer
    // would lose the difference.
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {
        {"1.4", "1.4.0", 0},      {"1.10", "1.9", 1},        {"1.4.0.1", "1.4.0", 1}, {"1.2", "1.10", -1},
        {"2", "1.99.99", 1},      {"1.x", "1.0", 0},         {"", "0", 0},            {"01.2", "1.2", 0},
        {"1.1.9", "1.2", -1},     {"99999999999999999999", "99999999999999999998", 1},
        {"1..2", "1.0.2", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmpVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(cmpVersion(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
}

TEST(Manifest, BuiltinAndFolder) {
    EXPECT_TRUE(isBuiltin("bible"));
    EXPECT_FALSE(isBuiltin("Bible"));
    EXPECT_FALSE(isBuiltin("bible2"));
    EXPECT_EQ(addonsDir("inst"), fs::path("inst") / "addons");
}

TEST(Manifest, DecodeKeysInAnyCaseAndTypesStrictly) {
    auto r = decodeManifest(R"({"ID":"psalms","Name":"Psalms","VERSION":"1.2","min_App":"1.0","Editions":["x"],
        "js":"a.js","Css":"a.css","files":["d.json"],"system":"S","notice":"N","description":"D","other":[1,{}]})");
    ASSERT_FALSE(r.err) << r.err.message();
    const auto& m = r.value;
    EXPECT_EQ(m.ID, "psalms");
    EXPECT_EQ(m.Name, "Psalms");
    EXPECT_EQ(m.Version, "1.2");
    EXPECT_EQ(m.MinApp, "1.0");
    EXPECT_EQ(m.Editions, std::vector<std::string>{"x"});
    EXPECT_EQ(m.JS + "|" + m.CSS + "|" + m.System + "|" + m.Notice + "|" + m.Description, "a.js|a.css|S|N|D");
    EXPECT_EQ(m.Files, std::vector<std::string>{"d.json"});

    // A null list reads like an absent one, and a missing name is no decoding error; refusing an
    // empty name is left to checkManifest.
    auto absent = decodeManifest(R"({"id":"x","files":null})");
    ASSERT_FALSE(absent.err);
    EXPECT_TRUE(absent.value.Files.empty());
    EXPECT_EQ(absent.value.Name, "");

    for (const char* bad : {R"({"id":5})", R"({"files":"a.json"})", R"({"editions":[1]})", R"([])", "{", "",
                            R"({"name":true})"})
        EXPECT_TRUE(decodeManifest(bad).err) << bad;
}
