/*
 * Tests how an add-on gets from the catalogue into the install folder and out again. Catalogue
 * text is decoded, an entry is checked and confirmed, its package is downloaded and compared with
 * its digest, unpacked in addons/.download and then swapped with the installed copy. The first
 * tests call single steps with hand-made entries and zips. The Served tests run the chain against
 * a loopback server and make renames, replies or the clock misbehave. What they check throughout
 * is that a refused or failed step leaves the installed copy as it was, or says plainly that it
 * could not.
 */
#include "addonpkg.h"

#include "addonfetch.h"
#include "addoninstall.h"

#include <gtest/gtest.h>

#include "edition.h"
#include "testutil.h"

namespace {
// Points the global addonBaseURL elsewhere for one scope. The member initialiser saves the old
// value before the constructor body overwrites it, and the destructor restores it even when an
// ASSERT leaves the test early.
struct BaseAt {
    std::string old = addonBaseURL;
    explicit BaseAt(const std::string& url) { addonBaseURL = url; }
    ~BaseAt() { addonBaseURL = old; }
};

// Builds an entry that passes the checks when given a plain id, so a test can spoil one field and
// know which rule refused it.
catalogEntry entry(const std::string& id, const std::string& file = "p.zip", int64_t size = 10) {
    catalogEntry e;
    e.ID = id;
    e.Name = "Cat " + id;
    e.Version = "1.0";
    e.File = file;
    e.Size = size;
    e.SHA256 = std::string(64, 'a');
    return e;
}
}  // namespace

TEST(Catalog, DecodeKeysTypesAndTrailingText) {
    // Keys match in any letter case, unknown keys such as notice are skipped, and text after the
    // first complete value is ignored.
    auto r = decodeCatalog(R"({"Addons":[{"ID":"psalms","Name":"P","SIZE":5,"file":"p.zip","Editions":["x"],"notice":"n"}]} trailing)");
    ASSERT_FALSE(r.err) << r.err.message();
    ASSERT_EQ(r.value.Addons.size(), 1u);
    EXPECT_EQ(r.value.Addons[0].ID, "psalms");
    EXPECT_EQ(r.value.Addons[0].Size, 5);
    EXPECT_EQ(r.value.Addons[0].Editions, std::vector<std::string>{"x"});
    EXPECT_TRUE(decodeCatalog("{}").value.Addons.empty());
    // A wrong type anywhere fails the whole list and not just its entry: 1.5 is refused for a size
    // that must be whole, and empty or cut-off text is an error too, unlike "{}", which is an
    // empty list.
    for (const char* bad : {R"({"addons":{}})", R"({"addons":[{"size":"5"}]})", R"({"addons":[{"size":1.5}]})",
                            R"({"addons":[{"editions":[1]}]})", R"({"addons":[3]})", "[]", "{\"addons\":[", ""})
        EXPECT_TRUE(decodeCatalog(bad).err) << bad;
}

TEST(Catalog, UnreachableHostNamesTheMakersSite) {
    BaseAt base("http://127.0.0.1:1/download/addons/");
    auto r = fetchCatalog();
    ASSERT_TRUE(r.err);
    // rfind with position 0 tests for a prefix. The rest of the message describes the connection
    // failure and can differ between systems, so it isn't compared.
    EXPECT_EQ(r.err.message().rfind("couldn't reach corvane.example (is this computer online?): ", 0), 0u)
        << r.err.message();
}

TEST(Catalog, EntryChecksBeforeAnythingHappens) {
    TempDir t;
    // Runs one install that must be refused and returns its message. The callback would say yes,
    // so a check that let the entry through would show up as asked or as a new addons folder.
    auto refuse = [&](const addonCatalog& cat, const std::string& id) {
        bool asked = false;
        auto r = installFromCatalog(t.path, cat, id, [&](const catalogEntry&, const std::optional<addonManifest>&) {
            asked = true;
            return true;
        });
        EXPECT_FALSE(asked) << id;
        EXPECT_FALSE(fs::exists(t.path / "addons")) << id;
        return r.err ? r.err.message() : std::string();
    };
    addonCatalog cat;
    // An id that would name the add-ons or staging folder itself is refused first, even when
    // the list has an entry for it.
    for (std::string id : {"", ".", "..", "../addons"}) {
        cat.Addons = {entry(id, "psalms.zip")};
        EXPECT_EQ(refuse(cat, id), "invalid add-on id " + quote(id));
    }
    cat.Addons.clear();
    // The list is empty here, so the built-in ids are checked before the lookup.
    EXPECT_EQ(refuse(cat, "bible"), "Corvane AI Company Sunmere Bible already has this built in");
    EXPECT_EQ(refuse(cat, "psalms"), "there's no add-on called \"psalms\"");
    // 83886080 bytes, 80 MiB, is the largest size allowed: one byte more is refused here, and the
    // exact limit passes further down. "zip" has no extension and "Con.zip" is a Windows device
    // name.
    for (auto [file, size] : std::vector<std::pair<std::string, int64_t>>{
             {"psalms.tar", 10}, {"../psalms.zip", 10}, {"psalms.zip", 0}, {"psalms.zip", 83886081}, {"zip", 5}, {"Con.zip", 5}}) {
        cat.Addons = {entry("psalms", file, size)};
        EXPECT_EQ(refuse(cat, "psalms"), "the add-on list entry for \"psalms\" is invalid") << file << " " << size;
    }
    cat.Addons = {entry("psalms", "psalms.zip")};
    // A list of editions that lacks this one refuses the entry; an empty list, as set next, puts
    // no limit on it.
    cat.Addons[0].Editions = {"other-edition"};
    EXPECT_EQ(refuse(cat, "psalms"), "Cat psalms isn't made for Corvane AI Company Sunmere Bible");
    cat.Addons[0].Editions = {};
    cat.Addons[0].MinApp = "1.4.1";
    EXPECT_EQ(refuse(cat, "psalms"), "Cat psalms needs Corvane AI Company Sunmere Bible 1.4.1 or newer. "
                                     "Download the latest version from corvane.example/sunmere first");
    // The last of two entries is used; a declined confirmation creates nothing.
    cat.Addons = {entry("psalms", "bad name.zip"), entry("psalms", "psalms.ZIP", 83886080)};
    cat.Addons[1].Description = "second";
    spit(t.path / "addons" / "psalms" / "addon.json", R"({"id":"psalms","name":"P","version":"0.9"})");
    std::string seen;
    auto r = installFromCatalog(t.path, cat, "psalms", [&](const catalogEntry& e, const std::optional<addonManifest>& m) {
        seen = e.Description + " over " + (m ? m->Version : "none");
        return false;
    });
    // The first entry's file name is invalid and would have given an error of its own. Getting
    // errCancelled shows that the second was chosen, and that ".ZIP" in capitals is accepted.
    EXPECT_TRUE(r.err.is(errCancelled));
    EXPECT_EQ(seen, "second over 0.9");
    EXPECT_FALSE(fs::exists(t.path / "addons" / ".download"));
}

TEST(Catalog, RemoveAndInstalledManifest) {
    TempDir t;
    spit(t.path / "addons" / "psalms" / "addon.json", R"({"id":"other","name":"Broken but readable","version":"x"})");
    // The manifest's id doesn't match its folder and its version isn't a number, yet it is
    // returned. An add-on with a faulty manifest can so still be named and removed.
    auto m = installedManifest(t.path, "psalms");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->Name, "Broken but readable");
    EXPECT_FALSE(installedManifest(t.path, "proverbs").has_value());
    EXPECT_FALSE(removeAddon(t.path, "psalms"));
    EXPECT_FALSE(fs::exists(t.path / "addons" / "psalms"));
    EXPECT_TRUE(fs::exists(t.path / "addons"));
    EXPECT_EQ(removeAddon(t.path, "psalms").message(), "that add-on isn't installed");
    // Ids that climb out name the install folder or the add-ons folder itself.
    spit(t.path / "addons" / "keep" / "addon.json", "{}");
    // Joined to the add-ons path, "" and "." would mean the folder that holds every add-on, and
    // ".." the whole install. They get the same answer as an unknown id, and the add-on beside
    // them must survive.
    for (const char* id : {"..", ".", "", "../addons"}) {
        EXPECT_EQ(removeAddon(t.path, id).message(), "that add-on isn't installed") << id;
        EXPECT_TRUE(fs::exists(t.path / "addons" / "keep" / "addon.json")) << id;
    }
}

// ---- Packages built by the test ----
#include "clock.h"
#include "drive.h"
#include "fileserver.h"
#include "integrity.h"
#include "testzip.h"
#include "sys.h"

namespace {
// A package whose manifest names each of its other files. Tests rely on the order: reader.js is at
// index 1, where one case erases it.
std::vector<ZipItem> goodPackage(const std::string& id = "psalms", const std::string& version = "1.2") {
    return {{"addon.json", R"({"id":")" + id + R"(","name":"Psalms","version":")" + version +
                               R"(","js":"reader.js","css":"style.css","files":["book.json"]})"},
            {"reader.js", "window.r = 1;"},
            {"style.css", "body{}"},
            {"book.json", "{}"}};
}

struct Unpack : ::testing::Test {
    TempDir t;
    fs::path dest = t.path / "out" / "psalms";
    // Returns the error text, or an empty string on success. It doesn't clear dest, so a test that
    // unpacks more than once has to do that itself.
    std::string unpack(const std::vector<ZipItem>& items, const std::string& id = "psalms") {
        spit(t.path / "p.zip", makeZip(items));
        auto r = unpackAddon(t.path / "p.zip", dest, id);
        return r.err ? r.err.message() : "";
    }
};
}  // namespace

TEST_F(Unpack, GoodPackageLandsFlat) {
    auto items = goodPackage();
    items.insert(items.begin(), {"data/", ""});  // folder entries are skipped
    spit(t.path / "p.zip", makeZip(items));
    auto r = unpackAddon(t.path / "p.zip", dest, "psalms");
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value.Version, "1.2");
    EXPECT_EQ(slurp(dest / "reader.js"), "window.r = 1;");
    EXPECT_FALSE(fs::exists(dest / "data"));
}

TEST_F(Unpack, EveryRuleRefuses) {
    auto with = [](std::vector<ZipItem> extra) {
        auto items = goodPackage();
        items.insert(items.end(), extra.begin(), extra.end());
        return items;
    };
    // goodPackage has 4 entries and the loop adds f4.txt to f203.txt, 204 in all. Dropping one
    // gives 203, the most that passes.
    std::vector<ZipItem> many = goodPackage();
    while (many.size() < 204) many.push_back({"f" + std::to_string(many.size()) + ".txt", "x"});
    EXPECT_EQ(unpack(many), "the add-on has too many files");
    // The entries are counted before the first write, so there is nothing to tidy up after this
    // refusal.
    EXPECT_FALSE(fs::exists(dest)) << "refused before anything is unpacked";
    many.pop_back();
    EXPECT_EQ(unpack(many), "") << "203 entries pass";

    // An empty want means the package is accepted. A want that ends in a space is a prefix, used
    // where the JSON parser's own words follow.
    struct Case {
        std::vector<ZipItem> items;
        std::string want;
    } cases[] = {
        {with({{"data/", ""}, {"data/a.json", "{}"}}), "the add-on contains a file that isn't allowed (\"data/a.json\")"},
        {with({{"link.json", "/etc/passwd", -1, 0120777}}), "the add-on contains a file that isn't allowed (\"link.json\")"},
        {with({{"..", "x"}}), "the add-on contains a file that isn't allowed (\"..\")"},
        // Names Windows keeps for devices, with any extension and in any case, or would store
        // without their last dot.
        {with({{"CON.json", "x"}}), "the add-on contains a file that isn't allowed (\"CON.json\")"},
        {with({{"nul", "x"}}), "the add-on contains a file that isn't allowed (\"nul\")"},
        {with({{"Aux.tar.gz", "x"}}), "the add-on contains a file that isn't allowed (\"Aux.tar.gz\")"},
        {with({{"prn.txt", "x"}}), "the add-on contains a file that isn't allowed (\"prn.txt\")"},
        {with({{"com1.txt", "x"}}), "the add-on contains a file that isn't allowed (\"com1.txt\")"},
        {with({{"LPT9", "x"}}), "the add-on contains a file that isn't allowed (\"LPT9\")"},
        {with({{"notes.", "x"}}), "the add-on contains a file that isn't allowed (\"notes.\")"},
        {with({{"console.js", "x"}, {"com10.txt", "y"}, {"lpt.json", "z"}, {"conf.d", "w"}}), ""},
        {with({{"setup.EXE", "MZ"}}), "the add-on contains a program file, which isn't allowed (\"setup.EXE\")"},
        {with({{"run.Ps1", "x"}}), "the add-on contains a program file, which isn't allowed (\"run.Ps1\")"},
        {with({{"a.Bat", "x"}}), "the add-on contains a program file, which isn't allowed (\"a.Bat\")"},
        {with({{"x.wsF", "x"}}), "the add-on contains a program file, which isn't allowed (\"x.wsF\")"},
        {with({{"script.js", "x"}, {"more.css", "y"}}), ""},
        {{{"reader.js", "x"}}, "the add-on has no addon.json"},
        {{{"addon.json", "{nope"}}, "the add-on's addon.json can't be read: "},
        {goodPackage("proverbs"), "the add-on file is for \"proverbs\", not \"psalms\""},
        {goodPackage("psalms", "1.2.3.4.5"), "add-on \"psalms\" has an invalid name or version"},
        {[] { auto p = goodPackage(); p.erase(p.begin() + 1); return p; }(), "the add-on is missing reader.js"},
    };
    for (const auto& c : cases) {
        // A package can be refused after some of its files have been written, so each case starts
        // without the folder.
        fs::remove_all(dest);
        std::string got = unpack(c.items);
        if (c.want.empty() || c.want.back() != ' ') EXPECT_EQ(got, c.want);
        else EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
    }

    // Every program type, in mixed case.
    for (std::string type : {"bat", "cmd", "com", "dll", "exe", "hta", "jar", "lnk", "msi", "ps1", "scr", "sys", "vbs", "wsf"}) {
        // Capitals go on every second letter: "bat" becomes "BaT" and "ps1" becomes "Ps1", since a
        // digit has no capital. The cast to unsigned char is needed because toupper is undefined
        // for negative values.
        for (size_t i = 0; i < type.size(); i += 2) type[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(type[i])));
        fs::remove_all(dest);
        std::string name = "tool." + type;
        EXPECT_EQ(unpack(with({{name, "x"}})), "the add-on contains a program file, which isn't allowed (\"" + name + "\")");
    }

    // Declared sizes: one entry over the limit is refused before its data is read, and so is a
    // total over it, counted across entries. Data that runs past its declared size is caught.
    fs::remove_all(dest);
    // The declared size is one byte over 209715200, 200 MiB, while the data is a single byte. The
    // refusal therefore rests on the header alone.
    EXPECT_EQ(unpack(with({{"big.txt", "x", 209715201, 0100644, true}})), "the add-on is too large");
    EXPECT_FALSE(fs::exists(dest / "big.txt"));
    fs::remove_all(dest);
    std::string half(104857600, '\0');
    // Each file is within the limit, but 104857600 + 104857601 = 209715201 is one over. The
    // running total is checked entry by entry, so a.bin is already on disk when b.bin is refused.
    EXPECT_EQ(unpack(with({{"a.bin", half, -1, 0100644, true}, {"b.bin", "x", 104857601, 0100644, true}})),
              "the add-on is too large");
    EXPECT_TRUE(fs::exists(dest / "a.bin")) << "the first entry was within the limit";
    EXPECT_FALSE(fs::exists(dest / "b.bin"));
    fs::remove_all(dest);
    // Ten bytes are declared as three. With the last flag set the overrun itself is reported;
    // without it, as in the next case, the checksum gives it away.
    EXPECT_EQ(unpack(with({{"long.txt", "0123456789", 3, 0100644, true}})), "zip: long.txt is larger than its recorded size");
    fs::remove_all(dest);
    EXPECT_EQ(unpack(with({{"long.txt", "0123456789", 3}})), "zip: checksum error in long.txt");
    // The text starts with a zip signature but has no directory behind it, so opening it fails and
    // not the reading of an entry.
    spit(t.path / "p.zip", "PK\x03\x04 not really a zip");
    auto r = unpackAddon(t.path / "p.zip", dest, "psalms");
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message().rfind("the add-on file is damaged: ", 0), 0u) << r.err.message();
}

namespace {
// A catalogue server on loopback with packages beside catalog.json.
struct Served : ::testing::Test {
    TempDir t;
    fs::path dir = t.path / "inst";
    std::unique_ptr<testsrv::FileServer> srv;
    std::unique_ptr<BaseAt> base;
    std::unique_ptr<ScriptedConsole> con;
    void SetUp() override {
        fs::create_directories(t.path / "srv" / "download" / "addons");
        fs::create_directories(dir);
        srv = std::make_unique<testsrv::FileServer>(t.path / "srv");
        // The address comes from the running server, so base has to be made after srv.
        base = std::make_unique<BaseAt>(srv->url("/download/addons/"));
        con = std::make_unique<ScriptedConsole>();
        driveProgramOverride = t.path / "prog" / "setup.exe";
    }
    // driveProgramOverride is a global and would leak into the next test. base isn't reset here:
    // its destructor puts addonBaseURL back when the fixture itself is destroyed, after this.
    void TearDown() override {
        con.reset();
        srv.reset();
        driveProgramOverride.clear();
    }
    fs::path served(const std::string& name) { return t.path / "srv" / "download" / "addons" / name; }
    // Publishes a package and a catalogue entry for it.
    void publish(const std::vector<ZipItem>& items, const std::string& version, const std::string& shaOverride = "") {
        // The zip is written first because the digest and size in the catalogue are taken from the
        // file on disk. Passing shaOverride publishes an entry that doesn't match its package.
        spit(served("psalms.zip"), makeZip(items));
        std::string sha = shaOverride.empty() ? fileSHA256(served("psalms.zip")).value : shaOverride;
        spit(served("catalog.json"), R"({"addons":[{"id":"psalms","name":"Psalms","version":")" + version +
                                         R"(","file":"psalms.zip","size":)" +
                                         std::to_string(fs::file_size(served("psalms.zip"))) + R"(,"sha256":")" + sha +
                                         R"("}]})");
    }
    std::string install() {
        // With nullptr in place of the confirmation callback the install goes ahead without a
        // question.
        auto r = installAddon(dir, "psalms", nullptr);
        return r.err ? r.err.message() : "";
    }
};
}  // namespace

TEST_F(Served, InstallUpdateAndRefusals) {
    publish(goodPackage("psalms", "1.0"), "1.0");
    ASSERT_EQ(install(), "");
    EXPECT_EQ(installedManifest(dir, "psalms")->Version, "1.0");
    EXPECT_TRUE(fs::exists(dir / "addons" / "psalms" / "reader.js"));
    EXPECT_TRUE(fs::is_empty(dir / "addons" / ".download")) << "package and staging copies are gone";
    bool sentAgent = false;
    for (const auto& s : srv->requests())
        if (s.path == "/download/addons/catalog.json") sentAgent = s.userAgent == "RezudezARCompany-ZirededUroza-Setup/1.4.0";
    EXPECT_TRUE(sentAgent);

    // A package whose digest doesn't match leaves the installed copy as it was.
    publish(goodPackage("psalms", "2.0"), "2.0", std::string(64, '0'));
    // Only the fact of an error is checked, not its wording; the version below shows that nothing
    // was swapped.
    EXPECT_NE(install(), "");
    EXPECT_EQ(installedManifest(dir, "psalms")->Version, "1.0");

    // A broken package is refused after the download; the installed copy stays.
    publish(goodPackage("proverbs", "2.0"), "2.0");
    EXPECT_EQ(install(), "the add-on file is for \"proverbs\", not \"psalms\"");
    EXPECT_EQ(installedManifest(dir, "psalms")->Version, "1.0");
    EXPECT_FALSE(fs::exists(dir / "addons" / ".download" / "psalms"));

    publish(goodPackage("psalms", "2.0"), "2.0");
    // Version 2.0 doesn't contain this file. It would survive if the new files were copied over
    // the old ones.
    spit(dir / "addons" / "psalms" / "stale.txt", "from 1.0");
    ASSERT_EQ(install(), "");
    EXPECT_EQ(installedManifest(dir, "psalms")->Version, "2.0");
    EXPECT_FALSE(fs::exists(dir / "addons" / "psalms" / "stale.txt")) << "the old copy is replaced whole";
    EXPECT_FALSE(fs::exists(dir / "addons" / ".download" / "psalms.old"));
}

TEST_F(Served, AFailedSwapKeepsTheInstalledCopy) {
    publish(goodPackage("psalms", "1.0"), "1.0");
    ASSERT_EQ(install(), "");
    publish(goodPackage("psalms", "2.0"), "2.0");
    fs::path live = dir / "addons" / "psalms", staging = dir / "addons" / ".download";
    // Clears the rename fault when the test ends, also when an ASSERT returns early. The hook is
    // global and would otherwise break later tests.
    struct Fail {
        ~Fail() { sys::testFaults().renameFails = nullptr; }
    } reset;

    // Moving the old copy aside fails: the new one is dropped.
    sys::testFaults().renameFails = [&](const std::string& to) { return to == sys::pathText(staging / "psalms.old"); };
    std::string got = install();
    EXPECT_EQ(got.rfind("couldn't replace the old copy: ", 0), 0u) << got;
    EXPECT_EQ(installedManifest(dir, "psalms")->Version, "1.0");
    EXPECT_FALSE(fs::exists(staging / "psalms"));

    // Moving the new copy in fails, and whatever held it out still holds the place for the
    // first try of the way back: the old one goes back on a later try.
    int refusals = 0;
    // The && counts just the renames aimed at live. Tries 1 to 9 see 0 to 8 and are refused; the
    // tenth sees 9, succeeds and leaves the count at 10. Version 1.0 below shows that this tenth
    // move was the old copy going back.
    sys::testFaults().renameFails = [&](const std::string& to) { return to == sys::pathText(live) && refusals++ < 9; };
    got = install();
    EXPECT_EQ(got.rfind("rename ", 0), 0u) << got;
    // The way back worked in the end, so the message must report the failed rename and nothing
    // about a missing add-on.
    EXPECT_EQ(got.find("put back"), std::string::npos) << got;
    EXPECT_EQ(refusals, 10);
    EXPECT_EQ(installedManifest(dir, "psalms")->Version, "1.0");
    EXPECT_TRUE(fs::exists(live / "reader.js")) << "the old copy is whole";
    EXPECT_FALSE(fs::exists(staging / "psalms.old"));
    EXPECT_FALSE(fs::exists(staging / "psalms.zip"));

    // Neither goes in: that is said, not passed over.
    sys::testFaults().renameFails = [&](const std::string& to) { return to == sys::pathText(live); };
    got = install();
    EXPECT_EQ(got.rfind("rename ", 0), 0u) << got;
    EXPECT_NE(got.find("; the installed version couldn't be put back either (rename "), std::string::npos) << got;
    EXPECT_NE(got.find("), so the add-on is missing until it is added again"), std::string::npos) << got;
    // This is the one outcome here that leaves no installed copy, which is why the message has to
    // say so.
    EXPECT_FALSE(installedManifest(dir, "psalms"));

    sys::testFaults().renameFails = nullptr;
    // Installing again works without an old copy to move aside, and also leaves the staging folder
    // empty after the failed rounds.
    ASSERT_EQ(install(), "");
    EXPECT_EQ(installedManifest(dir, "psalms")->Version, "2.0");
    EXPECT_TRUE(fs::is_empty(staging));
}

// A file held a moment (a scan) is waited out, on update and on removal alike.
TEST_F(Served, AFolderHeldBrieflyIsMovedOnALaterTry) {
    publish(goodPackage("psalms", "1.0"), "1.0");
    ASSERT_EQ(install(), "");
    publish(goodPackage("psalms", "2.0"), "2.0");
    struct Fail {
        ~Fail() { sys::testFaults().renameFails = nullptr; }
    } reset;
    int refusals = 0;
    // Each group of four calls is three refusals and one success: calls 0 to 2 fail, 3 passes, and
    // so on up to 11. The three moves are the old copy aside, the new one in, and the removal,
    // which gives 12.
    sys::testFaults().renameFails = [&](const std::string&) { return refusals++ % 4 < 3; };
    ASSERT_EQ(install(), "");
    EXPECT_EQ(installedManifest(dir, "psalms")->Version, "2.0");
    EXPECT_FALSE(removeAddon(dir, "psalms"));
    EXPECT_FALSE(fs::exists(dir / "addons" / "psalms"));
    EXPECT_EQ(refusals, 12) << "three refusals before each of the three moves";
}

// A catalogue entry for exactly this version installs.
TEST_F(Served, AMinimumVersionEqualToThisOneInstalls) {
    publish(goodPackage("psalms", "1.0"), "1.0");
    std::string text = slurp(served("catalog.json"));
    // Puts the key in front of "file", with its own trailing comma so that the JSON stays valid.
    // An equal version must count as new enough.
    text.insert(text.find(R"("file")"), R"("min_app":")" + std::string(edition::productVersion) + R"(",)");
    spit(served("catalog.json"), text);
    EXPECT_EQ(install(), "");
    EXPECT_EQ(installedManifest(dir, "psalms")->Version, "1.0");
}

TEST_F(Served, CatalogueAnswers) {
    // Nothing has been published yet, so the server has no catalogue file to send.
    EXPECT_EQ(install(), "the add-on list answered 404 Not Found");
    srv->plan("/download/addons/catalog.json", {.status = 410, .noReason = true});
    EXPECT_EQ(install(), "the add-on list answered 410 Gone") << "HTTP/2 gives no reason phrase";
    // 410 gets its usual phrase filled in when the server sends none. 418 gets none, so the
    // message ends at the number without a trailing space.
    srv->plan("/download/addons/catalog.json", {.status = 418, .noReason = true});
    EXPECT_EQ(install(), "the add-on list answered 418");
    // The padding takes the reply past 1 MiB, 1048576 bytes. Here the value is complete before the
    // cut; in the next reply the closing brackets come after it, so what is read is an unfinished
    // list.
    spit(served("catalog.json"), R"({"addons":[]})" + std::string(1048576, ' '));
    EXPECT_EQ(install(), "there's no add-on called \"psalms\"") << "a value within the first MiB decodes";
    spit(served("catalog.json"), R"({"addons":[)" + std::string(1048576, ' ') + "]}");
    std::string got = install();
    EXPECT_EQ(got.rfind("the add-on list couldn't be read: ", 0), 0u) << got;
    EXPECT_GT(got.size(), std::string("the add-on list couldn't be read: ").size());
    EXPECT_FALSE(fs::exists(dir / "addons"));
}

namespace {
// Shortens the catalogue limit for one scope and restores it on the way out, so the timing tests
// don't have to wait for the full time.
struct LimitMs {
    int old = catalogLimitMs;
    explicit LimitMs(int ms) { catalogLimitMs = ms; }
    ~LimitMs() { catalogLimitMs = old; }
};
// The text says 30 seconds even where a test lowers the limit to 2, so it doesn't follow
// catalogLimitMs.
const std::string kLate =
    "couldn't reach corvane.example (is this computer online?): the add-on list took longer than 30 seconds";
}  // namespace

// One deadline for the whole exchange: a server that says nothing, or answers the head
// late and then nothing, ends the fetch at the limit, not at the sum of per-phase limits.
TEST_F(Served, CatalogueLimitCoversTheWholeExchange) {
    spit(served("catalog.json"), R"({"addons":[]})");
    LimitMs limit(2000);
    struct Case {
        const char* what;
        testsrv::Plan plan;
    } cases[] = {
        {"accepts and stays silent", {.delayMs = 6000}},
        {"the head after 1.2 s, then silence", {.stallAfter = 0, .delayMs = 1200}},
        // bytes until 1.5 s, then silence: a stall limit would end it only at 3.5 s
        {"a byte every 250 ms, then silence", {.stallAfter = 7, .trickleMs = 250}},
    };
    for (const auto& c : cases) {
        srv->plan("/download/addons/catalog.json", c.plan);
        // Measured with the real clock, because the server's delays are real too.
        auto began = std::chrono::steady_clock::now();
        auto r = fetchCatalog();
        auto took = std::chrono::steady_clock::now() - began;
        ASSERT_TRUE(r.err) << c.what;
        EXPECT_EQ(r.err.message(), kLate) << c.what;
        // Per-phase limits would end it at 3.2 s or later. Wine's WinHTTP applies no receive
        // limit while it waits for the head, so there only the message can be checked for the
        // silent heads; the body's limit it does apply.
        if (!runningUnderWine() || c.plan.trickleMs) EXPECT_LT(took, std::chrono::milliseconds(2800)) << c.what;
    }
}

// The one deadline of an exchange ends a body that never stalls long enough for the idle
// limit: without it this one would arrive whole after six seconds.
TEST_F(Served, TheWholeExchangeLimitEndsABodyThatKeepsTrickling) {
    spit(served("slow.bin"), std::string(24, 'x'));
    srv->plan("/download/addons/slow.bin", {.trickleMs = 250});
    sys::HttpRequest req;
    req.url = srv->url("/download/addons/slow.bin");
    // The idle limit is set far above the 250 ms gaps, so the total limit of 1 s is the one that
    // can end this.
    req.idleTimeoutMs = 60000;
    req.totalTimeoutMs = 1000;
    std::string body;
    sys::HttpHandlers on;
    on.status = [](int, const std::string&) { return true; };
    on.body = [&](const char* data, size_t n) {
        body.append(data, n);
        return true;
    };
    Error e = sys::httpGet(req, on);
    EXPECT_TRUE(e.is(sys::errTimedOut)) << (e ? e.message() : "no error") << ", " << body.size() << " bytes";
    // 24 bytes at 250 ms each need about six seconds. Fewer than 24 shows that the transfer was
    // cut off and not reported late after arriving whole.
    EXPECT_LT(body.size(), 24u);
}

// A body still arriving when the limit has passed (the test clock jumps 31 s per reading).
TEST_F(Served, CatalogueStillArrivingAtTheLimitIsLate) {
    spit(served("catalog.json"), R"({"addons":[]})");
    clk::Instant t{};
    // Each reading returns a time 31 s after the one before, so any two readings are already
    // further apart than the 30 seconds in the message. The server answers at once; the lateness
    // comes from the clock alone.
    clk::install([&] { return t += std::chrono::seconds(31); }, [&](clk::Millis d) { t += d; });
    auto r = fetchCatalog();
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), kLate);
}

TEST_F(Served, FetchAndSwapRefusesAnIdThatNamesAFolderAbove) {
    publish(goodPackage("psalms", "1.0"), "1.0");
    ASSERT_EQ(install(), "");
    size_t requests = srv->requests().size();
    for (std::string id : {"", ".", ".."}) {
        // Size and digest are those of the real package, so the id is the one thing wrong.
        // fetchAndSwap is called directly here and has to refuse it without help from the checks
        // in installFromCatalog.
        catalogEntry e = entry(id, "psalms.zip", static_cast<int64_t>(fs::file_size(served("psalms.zip"))));
        e.SHA256 = fileSHA256(served("psalms.zip")).value;
        auto r = fetchAndSwap(dir, e);
        EXPECT_EQ(r.err ? r.err.message() : "", "invalid add-on id " + quote(id));
        EXPECT_TRUE(fs::exists(dir / "addons" / "psalms" / "reader.js")) << id;
    }
    EXPECT_EQ(srv->requests().size(), requests) << "refused before anything is fetched";
}

// An add-on folder that is a link (a junction on Windows) is removed or replaced as a link:
// what it points to stays whole.
TEST_F(Served, ALinkedAddonGoesAsALinkNeverThroughIt) {
    // Wine's stand-in for a junction is a Unix symbolic link, which it reports as a reparse
    // point; a real junction is checked on Windows (the checklist).
    fs::path mine = t.path / "my files";
    // The linked folder holds a valid manifest, so it looks like an installed add-on, and a
    // private file that must outlive both removal and update.
    spit(mine / "addon.json", R"({"id":"psalms","name":"Mine","version":"0.1"})");
    spit(mine / "notes.txt", "keep me");
    fs::path live = dir / "addons" / "psalms";
    fs::create_directories(dir / "addons");
    // Checked after each operation: following the link while deleting would empty this folder.
    auto targetWhole = [&] { return slurp(mine / "notes.txt") == "keep me" && fs::exists(mine / "addon.json"); };

    ASSERT_TRUE(makeDirLink(live, mine));
    // The result is kept and not asserted at once, because what counts as correct differs between
    // the platforms below.
    Error removed = removeAddon(dir, "psalms");
    EXPECT_TRUE(targetWhole());
#if defined(_WIN32)
    // Windows removes a junction as itself; Wine can't remove its stand-in link at all and says so.
    if (removed) {
        EXPECT_TRUE(sys::isLink(live)) << removed.message();
    } else {
        EXPECT_FALSE(fs::exists(live));
    }
#else
    EXPECT_FALSE(removed) << removed.message();
    EXPECT_FALSE(sys::isLink(live));
#endif

    publish(goodPackage("psalms", "1.0"), "1.0");
    // If the removal could not take the link away it is still in place, and making it a second
    // time would fail.
    if (!sys::isLink(live)) ASSERT_TRUE(makeDirLink(live, mine));
    std::string got = install();
    EXPECT_TRUE(targetWhole());
    EXPECT_FALSE(fs::exists(mine / "reader.js")) << "nothing was written through the link";
    // Two endings are accepted. Either the link was replaced by a real folder with version 1.0, or
    // it couldn't be moved aside and stays as it was; a half-done mix of the two fails.
    if (got.empty()) {
        EXPECT_FALSE(sys::isLink(live));
        EXPECT_EQ(installedManifest(dir, "psalms")->Version, "1.0");
    } else {
        EXPECT_EQ(got.rfind("couldn't replace the old copy: ", 0), 0u) << got;
        EXPECT_TRUE(sys::isLink(live));
    }
#if !defined(_WIN32)
    // Outside Windows a link can be renamed like any other entry, so the second ending isn't
    // accepted there.
    EXPECT_EQ(got, "");
#endif
}
