/*
 * Tests the path of an add-on link from its text to its effect on disk. The first tests call the
 * parser, the page address builder and the install question directly; the rest hand whole links to
 * runAddonURL with scripted answers and compare the printed text and the add-ons folder
 * afterwards. The Installed fixture supplies a saved config and one add-on, psalms, under a
 * temporary LOCALAPPDATA. The expected output fixes an order: question first, then the add-ons
 * lock, then the change. Tests that download swap the global addonBaseURL and put it back.
 */
#include "addonlink.h"

#include <gtest/gtest.h>

#include <memory>

#include "addonpkg.h"
#include "addons.h"
#include "console.h"
#include "fileserver.h"
#include "sys.h"
#include "testutil.h"

// Scheme and action match in any letter case, and slashes, quotes and spaces around the action are
// stripped. An id that fails any rule makes the whole link "invalid" with an empty ID, so a caller
// can't pick up half a result. The accepted ids here have two characters or more, while 1 and 33
// characters are refused.
TEST(AddonLink, ParseTable) {
    struct Case {
        std::string link, kind, id;
    } cases[] = {
        {"zirededuroza-addon:install-psalms", "install", "psalms"},
        {"ZIREDEDUROZA-ADDON:INSTALL-PSALMS", "install", "psalms"},
        {"zirededuroza-addon://remove-psalms/", "remove", "psalms"},
        {"zirededuroza-addon:\"remove-ps-2\"", "remove", "ps-2"},
        {"zirededuroza-addon: 'install-ab' ", "install", "ab"},
        {"install-ab", "install", "ab"},
        {"zirededuroza-addon:install-Ps_alms", "invalid", ""},
        {"zirededuroza-addon:update-psalms", "invalid", ""},
        {"zirededuroza-addon:install-", "invalid", ""},
        {"zirededuroza-addon:install-p", "invalid", ""},
        {"zirededuroza-addon:install-ps%61lms", "invalid", ""},
        {"zirededuroza-addon:install-../psalms", "invalid", ""},
        {"zirededuroza-addon:install-..", "invalid", ""},
        {"zirededuroza-addon:install-psalms/../../x", "invalid", ""},
        {"zirededuroza-addon:install-psalms?x=1", "invalid", ""},
        {"zirededuroza-addon:install-psalms#k", "invalid", ""},
        {"zirededuroza-addon:install-psalms install-x", "invalid", ""},
        {"zirededuroza-addon:javascript:install-psalms", "invalid", ""},
        {"zirededuroza-addon:file:///etc/passwd", "invalid", ""},
        {"zirededuroza-addon:install-" + std::string(33, 'a'), "invalid", ""},
        {"zirededuroza-addon:install-" + std::string(100000, 'a'), "invalid", ""},
        {"zirededuroza-addon:remove--ab", "invalid", ""},
        {"zirededuroza-addon:", "invalid", ""},
        {"", "invalid", ""},
    };
    for (const auto& c : cases) {
        addonAction a = parseAddonLink(c.link);
        // The link is cut to 80 characters in the failure message because one case is over 100000
        // long.
        EXPECT_EQ(a.Kind, c.kind) << c.link.substr(0, 80);
        EXPECT_EQ(a.ID, c.id) << c.link.substr(0, 80);
    }
    // This asks just whether the text starts with the scheme and its colon. The action "x" passes
    // here although parseAddonLink would call it invalid, and a leading space fails although the
    // parser accepts spaces further in.
    EXPECT_TRUE(isAddonLink("Zirededuroza-Addon:x"));
    EXPECT_FALSE(isAddonLink("zirededuroza-addon"));
    EXPECT_FALSE(isAddonLink(" zirededuroza-addon:install-ab"));
    EXPECT_FALSE(isAddonLink("sunmerebible-addon:install-ab"));
}

TEST(AddonLink, ChangeAddress) {
    config c;
    c.Port = 8644;
    EXPECT_EQ(addonChangeURL(c, 0), "http://127.0.0.1:8644/?addons=0");
    EXPECT_EQ(addonChangeURL(c, 1767225600), "http://127.0.0.1:8644/?addons=t85s00");
    c.LAN = true;
    EXPECT_EQ(addonChangeURL(c, 35), "http://127.0.0.1:8644/?addons=z") << "no code, no fragment";
    c.Key = "AbcdEfghIjklMnopQrsT";
    EXPECT_EQ(addonChangeURL(c, 36), "http://127.0.0.1:8644/?addons=10#k=AbcdEfghIjklMnopQrsT");
}

TEST(AddonLink, InstallConfirmation) {
    catalogEntry e;
    e.Name = "Psalms";
    e.Version = "1.2";
    e.Size = 1234567;
    // Installing defaults to yes, so a refusal has to be typed. It is matched after trimming and
    // in any letter case.
    for (const char* answer : {" N \n", "no\n", "No\n"}) {
        ScriptedConsole con(answer);
        EXPECT_FALSE(confirmInstall(e, std::nullopt)) << answer;
        EXPECT_EQ(con.out, "\n  Add-on:  Psalms  (version 1.2, 1.2 MB)\n\n"
                           "  Add it to Corvane AI Company Sunmere Bible? (Y/n): ");
    }
    e.Description = "Songs.";
    addonManifest old;
    old.Version = "1.0";
    // The empty string is input that ends without a line; it takes the default, yes here. The
    // removal question treats the same input as no.
    for (const char* answer : {"\n", "yes\n", "y\n", ""}) {
        ScriptedConsole con(answer);
        EXPECT_TRUE(confirmInstall(e, old)) << answer;
        EXPECT_NE(con.out.find("  Songs.\n  Installed now: version 1.0\n\n"), std::string::npos) << con.out;
    }
    // Every text here comes from the list or the installed manifest.
    e.Name = "Ps\x1b[2Jalms";
    e.Version = "1.2\x07";
    // U+009B is one control character but two bytes in UTF-8, and the expected text has a single
    // "?" for it, so replacement goes by character and not by byte.
    e.Description = "Songs\u009b2J.";
    old.Version = "1.0\r";
    ScriptedConsole con("\n");
    EXPECT_TRUE(confirmInstall(e, old));
    EXPECT_EQ(con.out, "\n  Add-on:  Ps?[2Jalms  (version 1.2?, 1.2 MB)\n  Songs?2J.\n  Installed now: version 1.0?\n\n"
                       "  Add it to Corvane AI Company Sunmere Bible? (Y/n): ");
}

namespace {
// Members are built in this order: the folder, then the variable that points to it, then the
// install path below it. Moving local above tmp would read a path that isn't there yet.
struct Installed : ::testing::Test {
    TempDir tmp;
    ScopedEnv local{"LOCALAPPDATA", tmp.path.string()};
    fs::path dir = tmp.path / "RezudezAR" / "ZirededUroza";
    void SetUp() override {
        config c{"1.4.0", "m.gguf", "Qwen3 1.7B", 1, 4096, "2026-01-01T00:00:00Z", "", false, ""};
        fs::create_directories(dir);
        // An Error reads as true when something failed, so EXPECT_FALSE and ASSERT_FALSE on a call
        // mean that it succeeded.
        ASSERT_FALSE(saveConfig(c));
        spit(dir / "addons" / "psalms" / "addon.json", R"({"id":"psalms","name":"Psalms of David","version":"1.0"})");
    }
    // Feeds input to one link and returns what was printed. The program ends a run by throwing
    // RunEnded, which is caught here for its exit code; a plain return gives -1 instead, so the
    // two can be told apart.
    std::string run(const std::string& link, const std::string& input, int* code = nullptr) {
        ScriptedConsole con(input);
        try {
            runAddonURL(link);
            if (code) *code = -1;
        } catch (const RunEnded& e) {
            if (code) *code = e.code;
        }
        return con.out;
    }
    // The served catalogue lists Hymns; its package is not served.
    void listHymns() {
        // The path below tmp mirrors the URL path, so a FileServer rooted at tmp.path serves this
        // at /download/addons/catalog.json.
        spit(tmp.path / "download" / "addons" / "catalog.json",
             R"({"addons":[{"id":"hymns","name":"Hymns","version":"1.0","file":"hymns.zip","size":10,"sha256":")" +
                 std::string(64, 'a') + R"("}]})");
    }
};
}  // namespace

TEST_F(Installed, RemoveQuestionShowsNoControlCharacters) {
    spit(dir / "addons" / "hymns" / "addon.json",
         R"({"id":"hymns","name":"Hy\u001b[2Jm\u009b2Jns\u00a0old","version":"1.0"})");
    std::string out = run("zirededuroza-addon:remove-hymns", "n\n");
    // The name is read from the installed manifest. U+001B and U+009B become "?", while the
    // no-break space U+00A0, just past the control range, is kept.
    EXPECT_NE(out.find("  Remove the add-on \"Hy?[2Jm?2Jns\u00a0old\"? (y/N): "), std::string::npos) << out;
}

TEST_F(Installed, RemoveAsksAndOnlyYesRemoves) {
    // Removal defaults to no: a bare Enter and input that ends both cancel, and the folder is
    // checked after each answer.
    for (const char* answer : {"no\n", "\n", "n\n", ""}) {
        std::string out = run("zirededuroza-addon:remove-psalms", answer);
        EXPECT_NE(out.find("  Remove the add-on \"Psalms of David\"? (y/N): "
                           "  Cancelled. Nothing was changed.\n"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(fs::exists(dir / "addons" / "psalms" / "addon.json"));
    }
    // "y" removes it and rebuilds the page; with no engine answering a full start is tried, which fails here.
    int code = 0;
    // The first line is the answer and the second is there for a later wait. The folder goes
    // before the page is rebuilt and the engine started, so a failed start, with exit code 1,
    // doesn't bring the add-on back.
    std::string out = run("zirededuroza-addon:remove-psalms", " Yes \n\n", &code);
    EXPECT_FALSE(fs::exists(dir / "addons" / "psalms"));
    EXPECT_TRUE(fs::exists(dir / "ui" / "index.html"));
    EXPECT_NE(out.find("  Psalms of David was removed.\n\n\n  Something went wrong:\n    a file is missing (llama-server"),
              std::string::npos)
        << out;
    EXPECT_EQ(code, 1);
}

TEST_F(Installed, RemoveOfAMissingAddonSaysSoAfterTheQuestion) {
    std::string out = run("zirededuroza-addon:remove-proverbs", "y\n");
    // With no manifest to give a name, the question shows the id. Whether the add-on exists is
    // decided after the answer, and the missing ui folder shows that no rebuild followed.
    EXPECT_NE(out.find("  Remove the add-on \"proverbs\"? (y/N):   that add-on isn't installed\n"), std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(dir / "ui"));
}

TEST_F(Installed, InvalidAndBuiltinLinksChangeNothing) {
    for (std::string link : std::vector<std::string>{"zirededuroza-addon:remove-../addons", "zirededuroza-addon:remove-psalms/../..",
                             "zirededuroza-addon:uninstall-psalms", "zirededuroza-addon:" + std::string(5000, 'x')}) {
        std::string out = run(link, "y\n");
        EXPECT_NE(out.find("  That add-on link wasn't valid, so nothing was changed.\n"), std::string::npos) << out;
        // A bad link is turned down before the question, so the waiting "y" has nothing to
        // confirm.
        EXPECT_EQ(out.find("(y/N)"), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(dir / "addons" / "psalms" / "addon.json"));
    // An id the program already has built in gets its own refusal, with no question and no staging
    // folder.
    std::string out = run("zirededuroza-addon:install-bible", "\n");
    EXPECT_NE(out.find("  Getting the add-on list from corvane.example...\n\n"
                       "  The add-on wasn't installed: Corvane AI Company Sunmere Bible already has this built in\n\n"
                       "    Press Enter to close..."),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(dir / "addons" / ".download"));
}

TEST(AddonLinkNotInstalled, FailsBeforeAsking) {
    TempDir tmp;
    ScopedEnv local{"LOCALAPPDATA", tmp.path.string()};
    ScriptedConsole con("y\n\n");
    // LOCALAPPDATA points to an empty folder, so no config is found and the run ends before it
    // reaches the question.
    EXPECT_THROW(runAddonURL("zirededuroza-addon:remove-psalms"), RunEnded);
    EXPECT_NE(con.out.find("    Corvane AI Company Sunmere Bible isn't installed yet. Please run "
                           "RezudezARCompany-ZirededUroza-Setup.exe first\n"),
              std::string::npos)
        << con.out;
    EXPECT_EQ(con.out.find("(y/N)"), std::string::npos);
}

TEST_F(Installed, OneChangeAtATime) {
    // Another window holds the add-ons folder for the whole wait: nothing changes here.
    auto held = std::make_unique<sys::FileLock>();
    // The outcome held means that this call got the lock. The pointer lets the second half release
    // it in the middle of a wait.
    ASSERT_EQ(held->tryLock(dir / "addons" / ".lock"), sys::FileLock::held);
    std::string out = run("zirededuroza-addon:remove-psalms", "y\n");
    EXPECT_NE(out.find("(y/N):   Another add-on change is still open in another window. Waiting for it to finish...\n"
                       "  It didn't finish, so nothing was changed here. Try again when it's done.\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(fs::exists(dir / "addons" / "psalms"));

    // Freed during the wait: the change goes on.
    ScriptedConsole con("y\n\n");
    int sleeps = 0;
    // Installed after con is built, so these functions serve the wait. Each sleep has to move
    // con's clock on, or the waiting time would never pass, and the third one frees the lock.
    clk::install([&] { return con.clock.t; },
                 [&](clk::Millis d) {
                     con.clock.t += d;
                     if (++sleeps == 3) held.reset();
                 });
    try {
        runAddonURL("zirededuroza-addon:remove-psalms");
    } catch (const RunEnded&) {
    }
    EXPECT_NE(con.out.find("  Remove the add-on \"Psalms of David\"? (y/N):   Another add-on change is still open in "
                           "another window. Waiting for it to finish...\n  Psalms of David was removed.\n"),
              std::string::npos)
        << con.out;
    EXPECT_FALSE(fs::exists(dir / "addons" / "psalms"));
}

// Giving up on another window's change after the install question: said once, and not
// followed by "Cancelled", which would be the user's doing.
TEST_F(Installed, GivingUpTheWaitOnInstallSaysOnlyThat) {
    testsrv::FileServer srv(tmp.path);
    listHymns();
    std::string oldBase = addonBaseURL;
    addonBaseURL = srv.url("/download/addons/");
    sys::FileLock held;
    ASSERT_EQ(held.tryLock(dir / "addons" / ".lock"), sys::FileLock::held);
    std::string out = run("zirededuroza-addon:install-hymns", "y\n");
    addonBaseURL = oldBase;
    EXPECT_NE(out.find("(Y/n):   Another add-on change is still open in another window. Waiting for it to finish...\n"
                       "  It didn't finish, so nothing was changed here. Try again when it's done.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Cancelled"), std::string::npos) << out;
    // The lock comes before the download, so giving up on it must leave the package unrequested.
    for (const auto& r : srv.requests()) EXPECT_NE(r.path, "/download/addons/hymns.zip") << "nothing fetched";
}

// A window that waits for an answer (Remove? Add it?) or for Enter (an install error, a page
// that can't be rebuilt) doesn't hold the add-ons folder, so it never holds up another link.
TEST_F(Installed, TheLockIsFreeWhileAWindowWaitsForTheUser) {
    // Listed, but its package is missing: the download fails after the question.
    testsrv::FileServer srv(tmp.path);
    listHymns();
    std::string oldBase = addonBaseURL;
    addonBaseURL = srv.url("/download/addons/");
    struct Case {
        std::string link, answers;
        std::vector<sys::FileLock::Outcome> want;  // the lock as seen by another window at each answer
    } cases[] = {
        {"zirededuroza-addon:install-bible", "\n", {sys::FileLock::held}},
        {"zirededuroza-addon:install-hymns", "y\n\n", {sys::FileLock::held, sys::FileLock::held}},
        // The rebuild fails (the page folder is a file).
        {"zirededuroza-addon:remove-psalms", "y\n\n", {sys::FileLock::held, sys::FileLock::held}},
    };
    spit(dir / "ui", "not a folder");
    for (const auto& c : cases) {
        ScriptedConsole con;
        std::vector<std::string> lines;
        // Cuts the answers after each newline: "y\n\n" gives "y\n" and "\n", one entry for each
        // read the link should make.
        for (size_t at = 0, nl; (nl = c.answers.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(c.answers.substr(at, nl + 1 - at));
        std::vector<sys::FileLock::Outcome> seen;
        // Replaces the console's input, so this runs at the moment the program asks for a line.
        // Getting the lock here proves that the program isn't holding it while it waits.
        in.reset([&](char* buf, size_t n) -> long {
            sys::FileLock other;
            seen.push_back(other.tryLock(dir / "addons" / ".lock"));
            // A read beyond the script gets end of input. It has already been recorded in seen, so
            // an extra prompt fails the comparison below.
            if (seen.size() > lines.size()) return 0;
            const std::string& l = lines[seen.size() - 1];
            size_t k = std::min(n, l.size());
            l.copy(buf, k);
            return static_cast<long>(k);
        });
        try {
            runAddonURL(c.link);
        } catch (const RunEnded&) {
        }
        // Compares the number of reads as well as each outcome, so a missing prompt fails too.
        EXPECT_EQ(seen, c.want) << c.link << "\n" << con.out;
    }
    addonBaseURL = oldBase;
    EXPECT_FALSE(fs::exists(dir / "addons" / "psalms"));
}
