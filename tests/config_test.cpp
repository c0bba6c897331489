/*
 * Checks the stored settings and the file helpers around them: where the install folder lies, how
 * config.json is read and written, when two paths mean the same file, and how trees are removed,
 * files copied and times stamped. The config tests share a fixture that points LOCALAPPDATA at a
 * temporary folder, so loadConfig and saveConfig work on a file the test can write and read
 * directly. The path tests set two questions apart: samePath compares cleaned texts, while
 * sys::sameFile asks the file system. Several expectations depend on the platform, and checks that
 * need links are skipped where none can be made.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <regex>

#include "sys.h"
#include "testutil.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

// Members are initialized in the order they are declared. tmp must stay above local, whose
// initializer reads tmp.path.
struct ConfigFixture : ::testing::Test {
    TempDir tmp;
    ScopedEnv local{"LOCALAPPDATA", tmp.path.string()};
    // The path is spelled out instead of taken from installDir, so a change to the folder layout
    // makes these tests fail rather than move along with it.
    fs::path file() { return tmp.path / "RezudezAR" / "ZirededUroza" / "config.json"; }
};

TEST_F(ConfigFixture, InstallDirFallsBackFromLocalToRoamingToXdg) {
    EXPECT_EQ(installDir(), tmp.path / "RezudezAR" / "ZirededUroza");
    ScopedEnv noLocal("LOCALAPPDATA", std::nullopt);
    // Each ScopedEnv stays alive to the end of the test, so the settings add up: LOCALAPPDATA is
    // already gone when APPDATA is tried.
    ScopedEnv roaming("APPDATA", (tmp.path / "Roaming").string());
    EXPECT_EQ(installDir(), tmp.path / "Roaming" / "RezudezAR" / "ZirededUroza");
    // Overrides the roaming folder set above, so the lookup has to pass APPDATA by and go on to
    // XDG_DATA_HOME.
    ScopedEnv noRoaming("APPDATA", "");
#if !defined(_WIN32)
    ScopedEnv xdg("XDG_DATA_HOME", (tmp.path / "share").string());
    EXPECT_EQ(installDir(), tmp.path / "share" / "RezudezAR" / "ZirededUroza");
#endif
}

TEST_F(ConfigFixture, LoadAppliesDefaultsAndMatchesKeysWithoutCase) {
    // One input covers several rules: keys match in any letter case, an unknown key is ignored
    // whatever its value, a port of 0 becomes the default 8644, and the absent ctx becomes 8192.
    // The key model_label fills the field ModelName.
    spit(file(), R"({"MODEL":"q.gguf","Model_Label":"Qwen3 4B","port":0,"unknown":[1,2],"LAN":true,"Key":"abc"})");
    auto r = loadConfig();
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value.Model, "q.gguf");
    EXPECT_EQ(r.value.ModelName, "Qwen3 4B");
    EXPECT_EQ(r.value.Port, 8644);
    EXPECT_EQ(r.value.Ctx, 8192);
    EXPECT_TRUE(r.value.LAN);
    EXPECT_EQ(r.value.Key, "abc");

    // Only zero or a missing value brings in the default. A positive ctx such as 4096 is kept as
    // well.
    spit(file(), R"({"port":-5,"ctx":4096})");
    r = loadConfig();
    ASSERT_FALSE(r.err);
    EXPECT_EQ(r.value.Port, -5) << "a negative port is kept for the engine check to reject";
    EXPECT_EQ(r.value.Ctx, 4096);
}

TEST_F(ConfigFixture, WrongTypesAndMissingFileFail) {
    EXPECT_TRUE(loadConfig().err) << "missing file";
    // Values aren't converted: a number in quotes, a fraction for a whole number, or a word for a
    // boolean fails the whole load. So does valid JSON whose top level isn't an object.
    for (const char* bad : {R"({"port":"8644"})", R"({"ctx":8192.5})", R"({"lan":"yes"})", R"({"model":3})", "[1]",
                            "{not json"}) {
        spit(file(), bad);
        EXPECT_TRUE(loadConfig().err) << bad;
    }
}

TEST_F(ConfigFixture, SaveWritesTheExactLayout) {
    // The fixture creates only the temporary folder itself, so the folders that will hold
    // config.json are made before saving.
    fs::create_directories(file().parent_path());
    // The fields are filled by position. A field added in the middle of config would shift the
    // values after it, and between fields of the same type the compiler wouldn't notice.
    config c{"1.4.0", "Qwen3-4B-Q4_K_M.gguf", "Qwen3 4B", 8644, 8192, "2026-03-01T14:05:09-06:00", "", false, ""};
    ASSERT_FALSE(saveConfig(c));
    // The last three fields still hold their empty or false values, so their keys are left out
    // entirely. The text ends at the brace, without a newline.
    EXPECT_EQ(slurp(file()),
              "{\n  \"version\": \"1.4.0\",\n  \"model\": \"Qwen3-4B-Q4_K_M.gguf\",\n  \"model_label\": \"Qwen3 4B\",\n"
              "  \"port\": 8644,\n  \"ctx\": 8192,\n  \"installed\": \"2026-03-01T14:05:09-06:00\"\n}");
    c.TermsAccepted = "2026-03-01T14:05:00Z";
    c.LAN = true;
    c.Key = "AbCdEfGhIjKlMnOp";
    ASSERT_FALSE(saveConfig(c));
    std::string s = slurp(file());
    // Once set, the three optional keys follow "installed" in this order, and that line now gains
    // a comma. The search includes the closing brace, so nothing may come after the key.
    EXPECT_NE(s.find("\"installed\": \"2026-03-01T14:05:09-06:00\",\n  \"terms_accepted\": \"2026-03-01T14:05:00Z\",\n"
                     "  \"lan\": true,\n  \"key\": \"AbCdEfGhIjKlMnOp\"\n}"),
              std::string::npos)
        << s;
    auto back = loadConfig();
    ASSERT_FALSE(back.err);
    EXPECT_EQ(back.value.Key, c.Key);
#if !defined(_WIN32)
    struct stat st;
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions; 0600 lets only the owner read
    // and write. This runs after the second save, so the mode must also hold when an existing file
    // is replaced.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "it can hold the phone-access code";
#endif
}

TEST(SamePath, CleansAndComparesCaseAsTheFileSystemDoes) {
    auto same = [](const std::string& a, const std::string& b) {
        // Both texts go through pathFromText, so the letters beyond ASCII below are converted the
        // same way on either side.
        return samePath(sys::pathFromText(a), sys::pathFromText(b));
    };
#if defined(_WIN32)
    EXPECT_TRUE(same("C:\\Users\\A\\AppData\\Local\\RezudezAR\\ZirededUroza",
                     "c:\\users\\a\\appdata\\local\\rezudezar\\zirededuroza\\"));
    // "." is dropped and ".." cancels "y", which leaves C:\x\z; after that only letter case
    // differs.
    EXPECT_TRUE(same("C:\\x\\.\\y\\..\\z", "C:\\X\\Z"));
    // Capital and small letters meet in every alphabet the system folds, not only European ones.
    for (auto [a, b] : std::initializer_list<std::pair<const char*, const char*>>{
             {"\u00c4\u0416\u0141", "\u00e4\u0436\u0142"},  // Latin-1, Cyrillic, Latin Extended-A
             {"\u0531\u0532", "\u0561\u0562"},                // Armenian
             {"\u03a3\u0386", "\u03c3\u03ac"},                // Greek
             {"\uff21\uff3a", "\uff41\uff5a"}})               // fullwidth Latin
        EXPECT_TRUE(same(std::string("C:\\d\\") + a, std::string("C:\\D\\") + b)) << a;
    // Dotted capital I is neither dotless small i nor plain i; neighbours stay apart.
    for (auto [a, b] : std::initializer_list<std::pair<const char*, const char*>>{
             {"\u0130", "\u0131"}, {"\u0130", "i"}, {"\u0142", "\u0143"}, {"\u017a", "\u017b"}, {"b", "bc"}})
        EXPECT_FALSE(same(std::string("C:\\d\\") + a, std::string("C:\\d\\") + b)) << a << " " << b;
#else
    // Both sides clean to /x/z: the dots are resolved, and the double and trailing slashes don't
    // count.
    EXPECT_TRUE(same("/x/./y/../z", "/x//z/"));
    // Linux file systems tell case apart: two spellings are two files.
    EXPECT_FALSE(same("/Users/A/RezudezAR", "/users/a/rezudezar"));
    EXPECT_FALSE(same("/d/\u00c4", "/d/\u00e4"));
    // A path that is merely the beginning of another isn't the same path.
    EXPECT_FALSE(same("/a/b", "/a/bc"));
#endif
}

// The file system's own answer, for paths whose texts differ: a folder link, a hard link.
TEST(SameFile, OneFileHoweverReached) {
    TempDir t;
    spit(t.path / "real" / "prog", "program");
    spit(t.path / "real" / "other", "program");
    EXPECT_TRUE(sys::sameFile(t.path / "real" / "prog", t.path / "real" / "." / "prog"));
    EXPECT_FALSE(sys::sameFile(t.path / "real" / "prog", t.path / "real" / "other")) << "same bytes, two files";
    EXPECT_FALSE(sys::sameFile(t.path / "real" / "prog", t.path / "real" / "missing"));
    // A missing file isn't even the same as itself, so a true answer also means that the file
    // exists.
    EXPECT_FALSE(sys::sameFile(t.path / "missing", t.path / "missing"));
    std::error_code ec;
    // The error code form doesn't throw, so on a file system without hard links only the next
    // check is left out.
    fs::create_hard_link(t.path / "real" / "prog", t.path / "hard", ec);
    if (!ec) EXPECT_TRUE(sys::sameFile(t.path / "real" / "prog", t.path / "hard"));
    // GTEST_SKIP leaves the test at once, so the checks that need a link have to come last.
    if (!makeDirLink(t.path / "linked", t.path / "real")) GTEST_SKIP() << "no folder links here";
    EXPECT_FALSE(samePath(t.path / "real" / "prog", t.path / "linked" / "prog")) << "the texts differ";
    EXPECT_TRUE(sys::sameFile(t.path / "real" / "prog", t.path / "linked" / "prog"));
}

// A folder link inside a tree (a junction on Windows; Wine stands in a Unix link, which it
// reports as a reparse point) goes as itself: what it points to is never listed or touched.
TEST(RemoveTree, LinksInsideGoAsLinksNeverThroughThem) {
    TempDir t;
    fs::path tree = t.path / "tree", target = t.path / "elsewhere";
    spit(tree / "a.txt", "a");
    spit(tree / "sub" / "b.txt", "b");
    spit(target / "keep.txt", "mine");
    spit(target / "deep" / "keep.txt", "mine too");
    // Makes b.txt read-only. Windows refuses to delete such a file until the attribute is cleared,
    // so removeTree has to deal with that itself.
    fs::permissions(tree / "sub" / "b.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (!makeDirLink(tree / "sub" / "linked", target)) GTEST_SKIP() << "no folder links here";
    // Used after each removal. It reads a file at the top of the target and one deeper down, so a
    // partial walk through the link would show as well.
    auto targetWhole = [&] {
        return slurp(target / "keep.txt") == "mine" && slurp(target / "deep" / "keep.txt") == "mine too";
    };

    Error e = sys::removeTree(tree);
    EXPECT_TRUE(targetWhole());
    if (runningUnderWine()) {
        // Wine can't delete its stand-in while the folder it names has files, and says so;
        // everything else is gone.
        ASSERT_TRUE(e);
        EXPECT_TRUE(sys::isLink(tree / "sub" / "linked"));
        EXPECT_FALSE(fs::exists(tree / "a.txt"));
        EXPECT_FALSE(fs::exists(tree / "sub" / "b.txt")) << "a read-only file goes too";
    } else {
        EXPECT_FALSE(e) << e.message();
        // symlink_status doesn't follow links, so a link left behind at this path would also count
        // as still existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    }

    // The link itself as the tree: only the link may go.
    fs::path top = t.path / "top";
    // The result of the removal that follows is dropped on purpose; what counts is that the
    // target's files survive.
    ASSERT_TRUE(makeDirLink(top, target));
    (void)sys::removeTree(top);
    EXPECT_TRUE(targetWhole());
    // Removing a tree that isn't there counts as success.
    EXPECT_FALSE(sys::removeTree(t.path / "missing"));
}

TEST(CopyFile, CopiesReplacesAndReportsAMissingSource) {
    TempDir t;
    // The explicit length of 10 takes in the NUL and the four letters after it. Without it the
    // string would end after "bytes", and a copy that stops at a NUL would pass.
    spit(t.path / "src", std::string("bytes\0more", 10));
    // At 27 characters this is longer than the 10 bytes copied over it, so a copy that didn't cut
    // the file short would leave a tail behind.
    spit(t.path / "dst", "an older and longer content");
    ASSERT_FALSE(copyFile(t.path / "src", t.path / "dst"));
    EXPECT_EQ(slurp(t.path / "dst"), std::string("bytes\0more", 10));
    EXPECT_TRUE(copyFile(t.path / "nope", t.path / "dst2"));
    // A failed copy must not leave an empty destination file.
    EXPECT_FALSE(fs::exists(t.path / "dst2"));
}

// The second argument is the offset from UTC in seconds, and all three calls use the same instant,
// 20:05:09 UTC. Adding 5 h 30 min (19800 s) gives 01:35:09 on the next day, so the date has to
// move too. An offset of zero is written as Z.
TEST(Stamps, Rfc3339WithOffsetOrZ) {
    EXPECT_EQ(rfc3339(1772395509, -6 * 3600), "2026-03-01T14:05:09-06:00");
    EXPECT_EQ(rfc3339(1772395509, 0), "2026-03-01T20:05:09Z");
    EXPECT_EQ(rfc3339(1772395509, 5 * 3600 + 1800), "2026-03-02T01:35:09+05:30");
    // The time and the offset depend on the machine, so only the shape is checked, with either
    // ending allowed.
    EXPECT_TRUE(std::regex_match(nowStamp(), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})")));
}
