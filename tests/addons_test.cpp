/*
 * Drives the add-on loader and the page build against throwaway folders laid out like a real
 * installation. Each test writes add-on folders, runs loadAddons, writeAddonFiles or writeAssets
 * on them, and then compares the returned list, the copied files, problems.txt or the finished
 * page with exact expected text. The order of calls matters: loadAddons reads the folders and
 * rewrites or deletes problems.txt, and writeAddonFiles then works from the list it is handed,
 * which may be out of date by then. An Error converts to true on failure, so EXPECT_FALSE around a
 * call means that it succeeded.
 */
#include "addons.h"

#include <gtest/gtest.h>

#include "page.h"
#include "testutil.h"

namespace {
// Callers don't create the folder first, so this relies on spit making the missing parent folders.
// The "addons" level is added here, so dir is the folder above it.
void addon(const fs::path& dir, const std::string& folder, const std::string& json) {
    spit(dir / "addons" / folder / "addon.json", json);
}

// The extra text goes in just before the closing brace and must bring its own leading comma. For
// example, manifest("a", R"(,"js":"a.js")") gives {"id":"a","name":"N
// a","version":"1.0","js":"a.js"}.
std::string manifest(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","name":"N )" + id + R"(","version":"1.0")" + extra + "}";
}

// Keeps the order of the list, so comparing the result also checks how loadAddons sorted it.
std::vector<std::string> ids(const std::vector<loadedAddon>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.ID);
    return out;
}
}  // namespace

TEST(Addons, NoFolderGivesNothingAndLeavesProblemsAlone) {
    TempDir t;
    // Loading must not create the addons folder as a side effect, which the next check confirms.
    EXPECT_TRUE(loadAddons(t.path).empty());
    EXPECT_FALSE(fs::exists(t.path / "addons"));
}

TEST(Addons, GatherSkipsQuietlyOrWithAProblemLine) {
    TempDir t;
    const fs::path& d = t.path;
    // The manifest names z.css, but no such file is written, so Style stays empty below while the
    // add-on still loads.
    addon(d, "zeta", manifest("zeta", R"(,"js":"z.js","css":"z.css","system":"Z")"));
    spit(d / "addons" / "zeta" / "z.js", "window.z = 1;");
    addon(d, "alpha", manifest("alpha", R"(,"js":"missing.js")"));
    fs::create_directories(d / "addons" / "notes");             // no addon.json
    spit(d / "addons" / "readme.txt", "hello");                 // not a folder
    addon(d, ".download", manifest(".download"));               // staging folder
    addon(d, "psalms", manifest("proverbs"));                   // wrong folder
    addon(d, "x1", "{broken");                                  // unreadable
    addon(d, "bible", manifest("bible"));                       // built in
    // The manifest is valid; the file named "disabled" beside it is what keeps this add-on out,
    // and it adds no problem line.
    addon(d, "off", manifest("off"));
    spit(d / "addons" / "off" / "disabled", "");
    addon(d, "later", manifest("later", R"(,"min_app":"9")"));
    // The version is a number here instead of a string. That counts as an unreadable manifest, the
    // same as broken JSON, and gets the same message.
    addon(d, "typed", R"({"id":"typed","name":"T","version":1})");  // wrong type

    auto list = loadAddons(d);
    // zeta was written first, yet alpha leads: the list is in ID order, not in order of creation.
    EXPECT_EQ(ids(list), (std::vector<std::string>{"alpha", "zeta"}));
    EXPECT_EQ(list[0].Script, "") << "a missing script file loads the add-on without it";
    EXPECT_EQ(list[1].Script, "window.z = 1;");
    EXPECT_EQ(list[1].Style, "");
    EXPECT_EQ(list[1].System, "Z");
    EXPECT_EQ(list[1].Dir, d / "addons" / "zeta");
    // The whole file is compared, so this also proves which folders are passed over in silence:
    // notes, readme.txt, .download, bible and off, as well as the script and style files missing
    // from alpha and zeta. A folder that disagrees with its manifest is reported by the manifest's
    // ID, "proverbs", and an unreadable one by its folder name.
    EXPECT_EQ(slurp(d / "addons" / "problems.txt"),
              "add-on \"later\" needs Corvane AI Company Sunmere Bible 9 or newer\r\n"
              "add-on \"proverbs\" is in the wrong folder\r\n"
              "typed: addon.json can't be read\r\n"
              "x1: addon.json can't be read\r\n");

    // Fixing the last problems deletes the list at the next build.
    for (const char* f : {"psalms", "x1", "later", "typed"}) fs::remove_all(d / "addons" / f);
    EXPECT_EQ(loadAddons(d).size(), 2u);
    EXPECT_FALSE(fs::exists(d / "addons" / "problems.txt"));
}

TEST(Addons, LinkedFoldersAreNotAddonsAndTheirTargetsStay) {
    // Wine's stand-in for a junction is a Unix symbolic link, which it reports as a reparse
    // point; a real junction is checked on Windows (the checklist).
    TempDir t;
    fs::path real = t.path / "elsewhere" / "addons" / "real";
    // The addon helper inserts "addons" itself, so passing "elsewhere" writes into the same folder
    // that real names.
    addon(t.path / "elsewhere", "real", manifest("real", R"(,"files":["d.txt"])"));
    spit(real / "d.txt", "mine");
    fs::create_directories(t.path / "addons");
    // The link to create comes first and the existing folder second. Swapping them would try to
    // make a link where the real files already are.
    ASSERT_TRUE(makeDirLink(t.path / "addons" / "real", real));
    EXPECT_TRUE(loadAddons(t.path).empty());

    // A link left in the page's add-on folder is cleared as a link, never through it.
    fs::path ui = t.path / "ui";
    fs::create_directories(ui / "lib" / "addons");
    ASSERT_TRUE(makeDirLink(ui / "lib" / "addons" / "real", real));
    // With an empty list everything in lib/addons is stale, so the link has to go. The two checks
    // after it prove that the clearing didn't follow the link and delete the real add-on's files.
    EXPECT_FALSE(writeAddonFiles(ui, {}));
    EXPECT_EQ(slurp(real / "d.txt"), "mine");
    EXPECT_TRUE(fs::exists(real / "addon.json"));
}

TEST(Addons, SafeInlineAndWrapper) {
    // The closing tag is matched in any letter case and its own spelling is kept; only a backslash
    // is put in after "<". The variant with a space before ">" is changed too, while the
    // unfinished "</scr" at the end stays as it is.
    EXPECT_EQ(safeInline("a</SCRIPT>b</script >c</scr", "script"), "a<\\/SCRIPT>b<\\/script >c</scr");
    // Only the tag named by the second argument is changed, so "</Script>" passes through when the
    // text is meant for a style block.
    EXPECT_EQ(safeInline("</style></Script>", "style"), "<\\/style></Script>");
    loadedAddon a;
    a.ID = "psalms";
    a.Name = "P</script>&\xE2\x80\xA8";
    a.Version = "1.2";
    // The script ends in a // comment without a newline. The wrapper has to add one, or the
    // comment would swallow the closing brace of the try block.
    a.Script = "var s = '</SCRIPT>'; // last line";
    // The add-on's code is pushed as a function onto window.__addons, so it runs only when the
    // page calls that function. The try block turns an exception into a console message that
    // carries the add-on's ID.
    EXPECT_EQ(addonJS(a),
              "\n// ---- add-on: psalms 1.2\n(window.__addons = window.__addons || []).push(function () {\n"
              "(function (ADDON) {\ntry {\nvar s = '<\\/SCRIPT>'; // last line\n"
              "} catch (e) { console.error(\"Add-on \" + ADDON.id + \" failed:\", e); }\n"
              "})({\"base\":\"lib/addons/psalms/\",\"id\":\"psalms\",\"name\":\"P\\u003c/script\\u003e\\u0026\\u2028\","
              "\"version\":\"1.2\"});\n});\n");
}

TEST(Addons, DataFilesCopiedAndStaleFoldersRemoved) {
    TempDir t;
    const fs::path& d = t.path;
    addon(d, "psalms", manifest("psalms", R"(,"js":"p.js","files":["book.json","p.js"])"));
    spit(d / "addons" / "psalms" / "book.json", "{\"v\":1}");
    spit(d / "addons" / "psalms" / "p.js", "1");
    addon(d, "solo", manifest("solo", R"(,"js":"s.js")"));
    spit(d / "addons" / "solo" / "s.js", "2");
    fs::path ui = d / "ui";
    // What an earlier build might leave: a folder for an add-on that is gone, an outdated copy of
    // a file still listed, and a loose file. The first and last must disappear and the middle one
    // must be overwritten.
    spit(ui / "lib" / "addons" / "old" / "x.json", "stale");
    spit(ui / "lib" / "addons" / "psalms" / "book.json", "older copy");
    spit(ui / "lib" / "addons" / "loose.txt", "stale");

    auto list = loadAddons(d);
    ASSERT_FALSE(writeAddonFiles(ui, list));
    EXPECT_EQ(slurp(ui / "lib" / "addons" / "psalms" / "book.json"), "{\"v\":1}");
    EXPECT_EQ(slurp(ui / "lib" / "addons" / "psalms" / "p.js"), "1");
    // solo lists no files, yet its folder is still made.
    EXPECT_TRUE(fs::is_directory(ui / "lib" / "addons" / "solo"));
    EXPECT_FALSE(fs::exists(ui / "lib" / "addons" / "solo" / "s.js")) << "scripts are copied only when listed";
    EXPECT_FALSE(fs::exists(ui / "lib" / "addons" / "old"));
    EXPECT_FALSE(fs::exists(ui / "lib" / "addons" / "loose.txt"));

    // A listed file that can't be copied fails the copy, naming the add-on...
    fs::remove(d / "addons" / "psalms" / "book.json");
    // The list was loaded before book.json was removed, so it still names the file and the copy
    // fails.
    Error e = writeAddonFiles(ui, list);
    ASSERT_TRUE(e);
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix.
    EXPECT_EQ(e.message().rfind("add-on psalms: ", 0), 0u) << e.message();
    // ...but a folder that lost its files (a removal stopped part way) never reaches it: the
    // page is built without that add-on, and the problem list says why.
    ASSERT_FALSE(writeAssets(d));
    EXPECT_EQ(ids(loadAddons(d)), std::vector<std::string>{"solo"});
    EXPECT_EQ(slurp(d / "addons" / "problems.txt"), "add-on \"psalms\" is missing book.json\r\n");
    // This folder was filled by the first writeAddonFiles call above; writeAssets must clear it
    // once psalms no longer loads.
    EXPECT_FALSE(fs::exists(ui / "lib" / "addons" / "psalms"));
    EXPECT_EQ(slurp(ui / "index.html").find("add-on: psalms"), std::string::npos);
}

TEST(Addons, PageBuildCarriesAddonsInIdOrder) {
    TempDir t;
    const fs::path& d = t.path;
    addon(d, "zeta", manifest("zeta", R"(,"js":"z.js","css":"z.css","files":["d.txt"])"));
    spit(d / "addons" / "zeta" / "z.js", "window.zetaRan = true;");
    spit(d / "addons" / "zeta" / "z.css", "body{--zeta:1}");
    spit(d / "addons" / "zeta" / "d.txt", "data");
    addon(d, "alpha", manifest("alpha", R"(,"js":"a.js")"));
    // The script isn't run here. Its text only has to reach the page, behind its own header line.
    spit(d / "addons" / "alpha" / "a.js", "throw new Error('boom');");
    ASSERT_FALSE(writeAssets(d));
    std::string page = slurp(d / "ui" / "index.html");
    size_t a = page.find("// ---- add-on: alpha 1.0"), z = page.find("// ---- add-on: zeta 1.0");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(z, std::string::npos);
    // Comparing the two offsets shows that alpha's block stands before zeta's, although zeta was
    // written first.
    EXPECT_LT(a, z);
    EXPECT_NE(page.find("/* ---- add-on: zeta */\nbody{--zeta:1}"), std::string::npos);
    // The page also carries a list of the add-ons as JSON. A description absent from the manifest
    // appears there as an empty string.
    EXPECT_NE(page.find(R"("addons":[{"description":"","id":"alpha")"), std::string::npos);
    EXPECT_EQ(slurp(d / "ui" / "lib" / "addons" / "zeta" / "d.txt"), "data");
}
