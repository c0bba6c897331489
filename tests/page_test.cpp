/*
 * Checks how the application's page is put together and installed, from splitting a template into
 * named parts and escaping data for script to filling in add-ons. The page tests build the text in
 * memory with buildIndexFor and search it, using appJSON to cut out the configuration object. The
 * last two tests run writeAssets on a temporary folder and look at the files it leaves, including
 * after a second run and after a failed write.
 */
#include "page.h"

#include <gtest/gtest.h>

#include "embed.h"
#include "testutil.h"

TEST(Parts, SectionsMarkersAndRepeats) {
    auto m = parseParts("ignored\n<!-- @title -->\nHello\n\n<!-- @theme -->\none\r\n<!-- @Bad -->\nx\n"
                        "<!-- @theme -->\ntwo  \n\n<!-- @end -->");
    // The size is checked before the lookups because operator[] would add a missing key. Two
    // sections also means that the marker with a capital letter opened none and that the text
    // before the first marker was dropped.
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m["title"], "Hello");
    // The later section wins; only line feeds are trimmed; a marker needs its own line feed.
    EXPECT_EQ(m["theme"], "two  \n\n<!-- @end -->");
    EXPECT_EQ(m.count("end"), 0u);
}

TEST(Page, Base64AndScriptSafety) {
    EXPECT_EQ(base64(""), "");
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
    // Escaping the angle brackets keeps text such as </script> from ending the element early.
    // U+2028 and U+2029 are escaped as well, while U+2027, which differs from them in its last
    // byte, has to come through unchanged.
    EXPECT_EQ(scriptSafeJSON("{\"a\":\"</script>&\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7\"}"),
              "{\"a\":\"\\u003c/script\\u003e\\u0026\\u2028\\u2029\xE2\x80\xA7\"}");
}

namespace {
// Returns the object assigned to window.APP; 13 is the length of the text searched for. The first
// ";</script>" is the true end because the JSON holds no raw '<', which BuildWithoutAddons checks.
// Both markers must be in the page.
std::string appJSON(const std::string& page) {
    auto a = page.find("window.APP = ");
    auto b = page.find(";</script>", a);
    return page.substr(a + 13, b - a - 13);
}
}  // namespace

TEST(Page, BuildWithoutAddons) {
    auto r = buildIndexFor({});
    ASSERT_FALSE(r.err) << r.err.message();
    const std::string& page = r.value;
    for (const char* ph : {"{{title}}", "{{theme}}", "{{modules}}", "{{early.js}}", "{{config}}", "{{addons.js}}"})
        EXPECT_EQ(page.find(ph), std::string::npos) << ph;
    std::string app = appJSON(page);
    // Keys in byte order, the add-on list empty, the edition's values filled in.
    std::vector<std::string> keys = {"addonScheme", "addons", "addonsPage", "builtin", "catalog", "chips", "edition",
                                     "emptyExtra", "extension", "icon", "name", "opener", "scheme", "store", "system",
                                     "tagline", "version"};
    // Each search starts at the previous key's position, so a key that is present but out of order
    // fails as well.
    size_t at = 0;
    for (const auto& k : keys) {
        size_t p = app.find("\"" + k + "\":", at);
        ASSERT_NE(p, std::string::npos) << k;
        at = p;
    }
    EXPECT_NE(app.find("\"addons\":[]"), std::string::npos);
    EXPECT_NE(app.find("\"builtin\":[\"bible\"]"), std::string::npos);
    EXPECT_NE(app.find("\"catalog\":\"https://corvane.example/download/addons/catalog.json\""), std::string::npos);
    EXPECT_NE(app.find("\"icon\":\"data:image/png;base64,iVBOR"), std::string::npos);
    EXPECT_EQ(app.find('<'), std::string::npos) << "no raw '<' inside the script element";
    // Every module rides in the page as inert text, whole, and the head's module script
    // imports the chat's entry through the names modules.js links; the chat imports the Bible's.
    for (const char* m : {"app/core.js", "app/start.js", "bible/base.js", "bible/main.js"}) {
        // Turns a module name into its embedded path: "app/core.js" becomes
        // "ui-common/app/core.js", and "bible/base.js" loses its six-character prefix and becomes
        // "assets-bible/ui/extra/base.js".
        std::string file = std::string(m).rfind("app/", 0) == 0 ? "ui-common/" + std::string(m)
                                                               : "assets-bible/ui/extra/" + std::string(m).substr(6);
        std::string text = (file.rfind("ui-common/", 0) == 0 ? commonFS() : uiFS()).read(file);
        // Rules out an empty or tiny read, with which the search below would prove little.
        ASSERT_GT(text.size(), 100u) << file;
        EXPECT_NE(page.find(std::string("<script type=\"text/plain\" data-module=\"") + m + "\">" + text + "</script>"),
                  std::string::npos) << m;
    }
    EXPECT_NE(page.find("<script type=\"module\" blocking=\"render\">import '@sunmere/app/start.js';</script>"), std::string::npos);
    EXPECT_LT(page.find("data-module=\"app/start.js\""), page.find("document.currentScript.after(map)"))
        << "the chat's modules come before the script that links them";
    EXPECT_GT(page.find("data-module=\"bible/main.js\""), page.find("<i id=\"drawn\" hidden></i>"))
        << "the edition's come after the page is drawn: the chat links them once it has started";
    EXPECT_NE(app.find("\"extension\":\"bible/main.js\""), std::string::npos);
}

TEST(Page, AddonsExtendSystemStyleAndScriptSafely) {
    loadedAddon styleOnly, scripted;
    styleOnly.ID = "aa", styleOnly.Name = "A", styleOnly.Version = "1.0", styleOnly.Description = "</script><b>";
    // The closing tag is in capitals because HTML matches tag names without regard to case, so the
    // escaping has to do so too.
    styleOnly.Style = "body{}</STYLE>x";
    scripted.ID = "bb", scripted.Name = "B", scripted.Version = "2", scripted.Notice = "n";
    // Carries a placeholder and a closing tag: the first must survive as plain text, the second
    // must be broken up.
    scripted.System = "Extra rules.", scripted.Script = "var t='{{config}}';</Script>";
    auto r = buildIndexFor({styleOnly, scripted});
    ASSERT_FALSE(r.err);
    const std::string& page = r.value;
    std::string app = appJSON(page);
    // The unset notice appears as an empty string instead of being left out, and the keys are in
    // byte order here too.
    EXPECT_NE(app.find(R"({"description":"\u003c/script\u003e\u003cb\u003e","id":"aa","name":"A","notice":"","version":"1.0"})"),
              std::string::npos)
        << app.substr(0, 400);
    EXPECT_NE(app.find("\\n\\nExtra rules.\""), std::string::npos) << "system text appended after two line feeds";
    // The backslash breaks up the closing tag, and the capitals of the add-on's own text are kept.
    EXPECT_NE(page.find("\n/* ---- add-on: aa */\nbody{}<\\/STYLE>x"), std::string::npos);
    EXPECT_EQ(page.find("/* ---- add-on: bb */"), std::string::npos) << "no style block for a script-only add-on";
    EXPECT_NE(page.find("var t='{{config}}';<\\/Script>"), std::string::npos) << "inserted text is never searched again";
}

TEST(Page, WriteAssetsTwiceIsByteIdenticalAndDropsTheOldFavicon) {
    TempDir t;
    fs::path dir = t.path / "new" / "install";
    spit(dir / "ui" / "favicon.png", "old");
    // A file that writeAssets doesn't know must survive, so the ui folder can't simply be emptied
    // first.
    spit(dir / "ui" / "lib" / "keep.txt", "mine");
    ASSERT_FALSE(writeAssets(dir));
    std::vector<std::string> files = {"EULA.txt", "THIRD-PARTY-NOTICES.txt", "ui/index.html", "ui/lib/pdf.min.mjs",
                                      "ui/lib/pdf.worker.min.mjs", "ui/lib/kjv.json.gz"};
    // Filled in the order of files, so the same index pairs a name with its bytes after the second
    // run.
    std::vector<std::string> first;
    for (const auto& f : files) {
        ASSERT_TRUE(fs::exists(dir / f)) << f;
        first.push_back(slurp(dir / f));
        EXPECT_FALSE(first.back().empty()) << f;
    }
    EXPECT_FALSE(fs::exists(dir / "ui" / "favicon.png"));
    EXPECT_EQ(slurp(dir / "ui" / "lib" / "keep.txt"), "mine");
    ASSERT_FALSE(writeAssets(dir));
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(slurp(dir / files[i]), first[i]) << files[i];
}

TEST(Page, UnwritableEulaFailsBeforeThePageIsTouched) {
    TempDir t;
    // A folder in the file's place refuses the write, for root as well.
    fs::create_directories(t.path / "EULA.txt");
    Error e = writeAssets(t.path);
    ASSERT_TRUE(e);
    // Checks the prefix alone, since the reason after it comes from the system; the next line
    // requires that there is one.
    EXPECT_EQ(e.message().rfind("write EULA.txt: ", 0), 0u) << e.message();
    EXPECT_GT(e.message().size(), std::string("write EULA.txt: ").size());
    // Holds writeAssets to writing the licence text first and stopping when that fails.
    EXPECT_FALSE(fs::exists(t.path / "ui"));
}
