#include "addonpkg.h"

#include <gtest/gtest.h>

#include "testutil.h"

namespace {
struct BaseAt {
    std::string old = addonBaseURL;
    explicit BaseAt(const std::string& url) { addonBaseURL = url; }
    ~BaseAt() { addonBaseURL = old; }
};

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
    auto r = decodeCatalog(R"({"Addons":[{"ID":"psalms","Name":"P","SIZE":5,"file":"p.zip","Editions":["x"],"notice":"n"}]} trailing)");
    ASSERT_FALSE(r.err) << r.err.message();
    ASSERT_EQ(r.value.Addons.size(), 1u);
    EXPECT_EQ(r.value.Addons[0].ID, "psalms");
    EXPECT_EQ(r.value.Addons[0].Size, 5);
    EXPECT_EQ(r.value.Addons[0].Editions, std::vector<std::string>{"x"});
    EXPECT_TRUE(decodeCatalog("{}").value.Addons.empty());
    for (const char* bad : {R"({"addons":{}})", R"({"addons":[{"size":"5"}]})", R"({"addons":[{"size":1.5}]})",
                            R"({"addons":[{"editions":[1]}]})", R"({"addons":[3]})", "[]", "{\"addons\":[", ""})
        EXPECT_TRUE(decodeCatalog(bad).err) << bad;
}

TEST(Catalog, UnreachableHostNamesTheMakersSite) {
    BaseAt base("http://127.0.0.1:1/download/addons/");
    auto r = fetchCatalog();
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message().rfind("couldn't reach corvane.example (is this computer online?): ", 0), 0u)
        << r.err.message();
}

TEST(Catalog, EntryChecksBeforeAnythingHappens) {
    TempDir t;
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
    EXPECT_EQ(refuse(cat, "bible"), "Corvane AI Company Sunmere Bible already has this built in");
    EXPECT_EQ(refuse(cat, "psalms"), "there's no add-on called \"psalms\"");
    for (auto [file, size] : std::vector<std::pair<std::string, int64_t>>{
             {"psalms.tar", 10}, {"../psalms.zip", 10}, {"psalms.zip", 0}, {"psalms.zip", 83886081}, {"zip", 5}}) {
        cat.Addons = {entry("psalms", file, size)};
        EXPECT_EQ(refuse(cat, "psalms"), "the add-on list entry for \"psalms\" is invalid") << file << " " << size;
    }
    cat.Addons = {entry("psalms", "psalms.zip")};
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
    EXPECT_TRUE(r.err.is(errCancelled));
    EXPECT_EQ(seen, "second over 0.9");
    EXPECT_FALSE(fs::exists(t.path / "addons" / ".download"));
}

TEST(Catalog, RemoveAndInstalledManifest) {
    TempDir t;
    spit(t.path / "addons" / "psalms" / "addon.json", R"({"id":"other","name":"Broken but readable","version":"x"})");
    auto m = installedManifest(t.path, "psalms");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->Name, "Broken but readable");
    EXPECT_FALSE(installedManifest(t.path, "proverbs").has_value());
    EXPECT_FALSE(removeAddon(t.path, "psalms"));
    EXPECT_FALSE(fs::exists(t.path / "addons" / "psalms"));
    EXPECT_TRUE(fs::exists(t.path / "addons"));
    EXPECT_EQ(removeAddon(t.path, "psalms").message(), "that add-on isn't installed");
}
