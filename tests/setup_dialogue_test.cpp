// Terms, shortcuts and uninstall, with temporary folders in place of the user's own.
#include <gtest/gtest.h>

#include "config.h"
#include "console.h"
#include "edition.h"
#include "registration.h"
#include "shortcuts.h"
#include "sys.h"
#include "terms.h"
#include "testutil.h"
#include "uninstall.h"

namespace {
// Counts how often a text was printed. The search moves on by one character after a hit, so
// overlapping occurrences would count separately.
size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}
// Has to match the printed prompt to the last space, because the tests count its occurrences to
// learn how often the user was asked.
const std::string kQuestion = "\n  Do you accept these terms? Type Y for yes, N for no, V to view: ";
}  // namespace

TEST(Terms, AnswersAcceptRefuseOrAskAgain) {
    struct Case {
        const char* input;
        bool accepted;
        size_t questions;
    };
    // Case and surrounding spaces don't matter, and an unknown or empty answer asks again: "ye",
    // "1" and an empty line before "n" make four questions. Input that ends without an answer is a
    // refusal, so "what" gives two questions and no acceptance. A last line without a line feed
    // still counts as an answer.
    const std::vector<Case> cases = {
        {"Y\n", true, 1},           {"  yes  \n", true, 1},  {"YES\n", true, 1},       {"N\n", false, 1},
        {"No\n", false, 1},         {"ye\n1\n\nn\n", false, 4}, {"maybe\ny\n", true, 2},
        {"", false, 1},             {"what\n", false, 2},    {"y", true, 1},
    };
    for (const auto& c : cases) {
        // A console per case keeps the output of one case out of the count of the next.
        ScriptedConsole con(c.input);
        EXPECT_EQ(acceptTerms(), c.accepted) << "input " << quote(c.input);
        EXPECT_EQ(count(con.out, kQuestion), c.questions) << "input " << quote(c.input);
    }
}

TEST(Terms, SummaryThenFullTextOnEachView) {
    ScriptedConsole con("V\nview\nn\n");
    EXPECT_FALSE(acceptTerms());
    // Searching backwards from position 0 can match only at the start, so nothing may be printed
    // before the summary.
    EXPECT_EQ(con.out.rfind("  Before installing, please read and accept the terms:\n\n    - ", 0), 0u) << con.out;
    EXPECT_NE(con.out.find("\n\n  Full terms: type V to view them, or see EULA.txt in the Corvane AI Company Sunmere "
                           "Bible folder later.\n" + kQuestion),
              std::string::npos);
    // One line is enough to recognise the full terms. The line feeds around it in the count make
    // sure that it stands alone, indented by two spaces.
    std::string firstEula = edition::eulaText().substr(0, edition::eulaText().find('\n'));
    EXPECT_EQ(count(con.out, "\n  " + firstEula + "\n"), 2u) << "viewed twice, printed twice";
    EXPECT_EQ(count(con.out, kQuestion), 3u);
    // Every summary line indented by four.
    std::string summary = edition::termsSummary();
    EXPECT_NE(con.out.find("    " + summary.substr(0, summary.find('\n')) + "\n"), std::string::npos);
}

TEST(Terms, EndedInputAfterViewingIsARefusal) {
    // The view answer leads to a second question, which then finds the input at its end.
    ScriptedConsole con("v");
    EXPECT_FALSE(acceptTerms());
    EXPECT_EQ(count(con.out, kQuestion), 2u);
}

TEST(Shortcuts, PowerShellQuotingAndCommand) {
    // Inside a single-quoted PowerShell string a quote is written twice, so the name can't end the
    // string early.
    EXPECT_EQ(psq("C:\\Users\\O'Brien"), "'C:\\Users\\O''Brien'");
    EXPECT_EQ(psq(""), "''");
    // Two quotes are doubled to four, and the enclosing pair makes six.
    EXPECT_EQ(psq("''"), "''''''");
    // PowerShell also ends the string at U+2018, U+2019, U+201A and U+201B; other text stays.
    EXPECT_EQ(psq("C:\\Users\\O\u2019Brien"), "'C:\\Users\\O\u2019\u2019Brien'");
    EXPECT_EQ(psq("\u2018a\u201Ab\u201B"), "'\u2018\u2018a\u201A\u201Ab\u201B\u201B'");
    // Curly double quotes, U+2017 and the dash don't end the string and stay single. The two bytes
    // at the end are the start of an unfinished character, and they pass through unchanged.
    EXPECT_EQ(psq("\u201C\u201D\u2017\u2014 \xE2\x80"), "'\u201C\u201D\u2017\u2014 \xE2\x80'");
    shortcutFolders f{fs::path("D"), fs::path("S")};
    auto list = shortcutList(f);
    // One entry is for the desktop and three are for the menu folder, as the count without a
    // desktop shows below. The stop and uninstall entries come last.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[2].args, "--stop");
    EXPECT_EQ(list[3].desc, "Remove Corvane AI Company Sunmere Bible");
    EXPECT_EQ(shortcutList({fs::path(), fs::path("S")}).size(), 3u) << "no desktop: only the menu folder";
    EXPECT_TRUE(shortcutList({}).empty());
    // Without shortcuts the command creates the shell object and does nothing more.
    EXPECT_EQ(shortcutCommand({}, fs::path("x")), "$w = New-Object -ComObject WScript.Shell;");
    fs::path target = fs::path("O'Brien") / "ZirededUroza.exe";
    std::string cmd = shortcutCommand({{fs::path("Desk") / "a.lnk", "--stop", "It's"}}, target);
    std::string t = sys::pathText(target);
    // The quote is the second character of "O'Brien", so replacing the character at index 1 by two
    // quotes gives the expected form on either path separator.
    std::string doubled = t.substr(0, 1) + "''" + t.substr(2);
    // The working directory is the target's parent folder. The ",0" belongs inside the quotes of
    // the icon location, where it selects the first icon in the program file.
    EXPECT_EQ(cmd, "$w = New-Object -ComObject WScript.Shell;$s = $w.CreateShortcut('" + sys::pathText(fs::path("Desk") / "a.lnk") +
                       "'); $s.TargetPath = '" + doubled + "'; $s.Arguments = '--stop'; $s.WorkingDirectory = 'O''Brien'; "
                       "$s.IconLocation = '" + doubled + ",0'; $s.Description = 'It''s'; $s.Save();");
}

TEST(Shortcuts, LinkTargetInNarrowAndWideForms) {
    const std::string target = "C:\\Users\\Ann\\AppData\\Local\\RezudezAR\\ZirededUroza\\ZirededUroza.exe";
    // Puts a zero byte after each byte, which is UTF-16LE for ASCII text. The target used here is
    // ASCII throughout.
    auto wide = [](const std::string& s) {
        std::string w;
        for (char c : s) w += std::string(1, c) + '\0';
        return w;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool match;
    };
    // Explicit lengths keep the zero bytes that a plain string constructor would stop at. The "x"
    // in front shifts the wide text to an odd offset, so the match can't depend on alignment. A
    // path that ends at the folder is no match, because the program's name has to follow.
    const std::vector<Case> cases = {
        {"narrow, other case", std::string("L\0\0\0junk", 8) + "c:\\users\\ann\\appdata\\local\\rezudezar\\zirededuroza\\ZIREDEDUROZA.EXE", true},
        {"wide with capitals at even offsets", std::string("\x4c\0\0\0", 4) + wide(target) + std::string("\0\0", 2), true},
        {"wide lower case at an odd offset", "x" + wide(toLower(target)), true},
        // Only units at even offsets are lowered, so capitals out of step stay unmatched.
        {"wide capitals at an odd offset", "x" + wide(target), false},
        {"another program", wide("C:\\Program Files\\Other\\Other.exe") + "C:\\Other\\Other.exe", false},
        {"invalid UTF-8 around the path", "\xff\xfe" + target + "\xc3", true},
        {"the folder only", "C:\\Users\\Ann\\AppData\\Local\\RezudezAR\\ZirededUroza\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lnkPointsTo(c.bytes, target), c.match) << c.what;
    // An empty target would be found in any text, so it has to be refused separately.
    EXPECT_FALSE(lnkPointsTo("anything", ""));
    EXPECT_TRUE(lnkPointsTo("C:\\ÄRGER\\ÖL\\ZirededUroza.exe", "c:\\ärger\\öl\\zirededuroza.exe")) << "beyond ASCII";
}

#if !defined(_WIN32)
namespace {
// Redirects the folders used for installing, menus and settings into a temporary one. The folder
// is declared first because the variables are built from its path, and so it is also destroyed
// after them. The desktop variable gets no value, which leaves each test to say where the desktop
// is. The target has to agree with installDir(), as the uninstall test asserts.
struct Home : ::testing::Test {
    TempDir tmp;
    ScopedEnv local{"LOCALAPPDATA", (tmp.path / "local").string()};
    ScopedEnv home{"HOME", (tmp.path / "home").string()};
    ScopedEnv data{"XDG_DATA_HOME", (tmp.path / "home" / "share").string()};
    ScopedEnv conf{"XDG_CONFIG_HOME", (tmp.path / "home" / "conf").string()};
    ScopedEnv desk{"XDG_DESKTOP_DIR", std::nullopt};
    fs::path apps = tmp.path / "home" / "share" / "applications";
    fs::path menu = apps / "Corvane AI Company Sunmere Bible";
    fs::path target = tmp.path / "local" / "RezudezAR" / "ZirededUroza" / "zirededuroza";
};
}  // namespace

TEST_F(Home, LaunchersInTheMenuFolderAndOnAnExistingDesktop) {
    // A missing desktop is no error; the menu entries are written without it.
    ASSERT_FALSE(createShortcuts(target));
    EXPECT_FALSE(fs::exists(tmp.path / "home" / "Desktop")) << "no desktop folder is made";
    EXPECT_TRUE(fs::exists(menu / "Corvane AI Company Sunmere Bible.desktop"));
    std::string stop = slurp(menu / "Stop Corvane AI Company Sunmere Bible.desktop");
    EXPECT_NE(stop.find("\nExec=\"" + target.string() + "\" --stop\n"), std::string::npos) << stop;
    EXPECT_NE(stop.find("\nName=Stop Corvane AI Company Sunmere Bible\n"), std::string::npos);
    EXPECT_NE(slurp(menu / "Uninstall Corvane AI Company Sunmere Bible.desktop").find(" --uninstall\n"), std::string::npos);

    // The desktop named in the user's folder list.
    fs::create_directories(tmp.path / "home" / "Schreibtisch");
    // The file uses $HOME literally, so the code has to expand it to find the folder.
    spit(tmp.path / "home" / "conf" / "user-dirs.dirs", "# x\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    // Runs over the menu entries from the first call and adds the desktop one.
    ASSERT_FALSE(createShortcuts(target));
    fs::path icon = tmp.path / "home" / "Schreibtisch" / "Corvane AI Company Sunmere Bible.desktop";
    EXPECT_TRUE(fs::exists(icon));
    // Some desktops won't start a launcher that isn't marked executable.
    EXPECT_NE(fs::status(icon).permissions() & fs::perms::owner_exec, fs::perms::none);

    // Removing takes ours, the legacy ones that point here, and nothing else.
    fs::path legacyDir = apps / "Sunmere Bible";
    // A legacy shortcut goes when its name is a known one and its content points to this target,
    // whether the path is quoted or not. The cases below break one condition at a time: a known
    // name for another program stays, and so does other.desktop, which points here under an
    // unknown name.
    spit(legacyDir / "Sunmere Bible.desktop", "Exec=\"" + target.string() + "\"\n");
    spit(legacyDir / "Stop Sunmere Bible.desktop", "Exec=\"" + target.string() + "\" --stop\n");
    spit(tmp.path / "home" / "Schreibtisch" / "Corvane AI Sunmere Bible.desktop", "Exec=/usr/bin/other\n");
    spit(tmp.path / "home" / "Schreibtisch" / "Sunmere Bible.desktop", "Exec=" + target.string() + "\n");
    spit(apps / "Corvane AI Sunmere Bible" / "Uninstall Corvane AI Sunmere Bible.desktop", "Exec=" + target.string());
    // This file keeps its folder from being empty, so the shortcut goes but the folder has to
    // stay.
    spit(apps / "Corvane AI Sunmere Bible" / "notes.txt", "mine");
    spit(apps / "other.desktop", "Exec=\"" + target.string() + "\"\n");
    removeShortcuts();
    EXPECT_FALSE(fs::exists(menu));
    EXPECT_FALSE(fs::exists(icon));
    EXPECT_FALSE(fs::exists(legacyDir)) << "an emptied legacy folder goes";
    EXPECT_FALSE(fs::exists(tmp.path / "home" / "Schreibtisch" / "Sunmere Bible.desktop"));
    EXPECT_TRUE(fs::exists(tmp.path / "home" / "Schreibtisch" / "Corvane AI Sunmere Bible.desktop")) << "not ours";
    EXPECT_FALSE(fs::exists(apps / "Corvane AI Sunmere Bible" / "Uninstall Corvane AI Sunmere Bible.desktop"));
    EXPECT_TRUE(fs::exists(apps / "Corvane AI Sunmere Bible" / "notes.txt")) << "a folder with other files stays";
    EXPECT_TRUE(fs::exists(apps / "other.desktop"));
}

TEST_F(Home, ADesktopThatIsTheHomeFolderGetsNoLauncher) {
    fs::path h = tmp.path / "home";
    // The home folder must exist, or the missing launcher would prove nothing about the rule.
    fs::create_directories(h);
    // A desktop set to the home folder is the usual way to say that there is none. The spellings
    // differ by a trailing slash or dot, so the paths have to be normalised before they are
    // compared.
    struct Case {
        const char* what;
        std::optional<std::string> env;
        std::string dirs;
    } cases[] = {
        {"user-dirs \"$HOME/\"", std::nullopt, "XDG_DESKTOP_DIR=\"$HOME/\"\n"},
        {"user-dirs \"$HOME\"", std::nullopt, "XDG_DESKTOP_DIR=\"$HOME\"\n"},
        {"environment with a trailing slash", h.string() + "/", ""},
        {"environment through a dot", h.string() + "/.", ""},
    };
    for (const auto& c : cases) {
        // Lives for one round of the loop, so a variable set for one case doesn't reach the next.
        ScopedEnv env("XDG_DESKTOP_DIR", c.env);
        spit(tmp.path / "home" / "conf" / "user-dirs.dirs", c.dirs);
        EXPECT_EQ(sys::desktopFolder(), fs::path()) << c.what;
        ASSERT_FALSE(createShortcuts(target)) << c.what;
        EXPECT_FALSE(fs::exists(h / "Corvane AI Company Sunmere Bible.desktop")) << c.what;
    }
}

TEST_F(Home, LegacyShortcutOverTheSizeLimitIsNeverExamined) {
    fs::path big = tmp.path / "home" / "Desktop" / "Sunmere Bible.desktop";
    // The padding alone is 1048576 bytes, so together with the Exec line the file is over the
    // limit. It points to our target and would otherwise be removed.
    spit(big, "Exec=" + target.string() + "\n" + std::string(1048576, ' '));
    dropOurShortcut(big);
    EXPECT_TRUE(fs::exists(big));
    // Cuts trailing spaces and leaves the Exec line whole. The file is now exactly 1048576 bytes,
    // which is still within the limit.
    fs::resize_file(big, 1048576);
    dropOurShortcut(big);
    EXPECT_FALSE(fs::exists(big));
}

TEST_F(Home, UninstallAnswers) {
    // An empty line and ended input both count as no, so nothing is removed without a clear yes.
    for (const char* answer : {"no\n", "n\n", "\n", ""}) {
        ScriptedConsole con(answer);
        fs::create_directories(apps);
        registerUninstall(target);
        runUninstall();
        EXPECT_NE(con.out.find("  Remove Corvane AI Company Sunmere Bible and its downloaded model from this computer? "
                               "(y/N): "),
                  std::string::npos);
        EXPECT_NE(con.out.find("  Cancelled.\n"), std::string::npos) << quote(answer);
        // The wait is recorded by the scripted clock, so the test can check the pause without
        // sitting through it.
        EXPECT_EQ(con.clock.slept, std::chrono::milliseconds(1500));
        EXPECT_TRUE(fs::exists(apps / "zirededuroza-uninstall.desktop")) << "nothing changed";
    }
}

TEST_F(Home, UninstallRemovesShortcutsAndEntriesAndDeletesTheFolderLater) {
    fs::path dir = installDir();
    // Stops the test before anything is removed if installDir() doesn't lead into the temporary
    // folder.
    ASSERT_EQ(dir, target.parent_path());
    spit(dir / "config.json", "{}");
    ASSERT_FALSE(createShortcuts(target));
    registerUninstall(target);
    // The answer may have spaces around it and capitals in it.
    ScriptedConsole con(" Yes \n");
    runUninstall();
    EXPECT_NE(con.out.find("  Removing " + dir.string() + " ...\n  Corvane AI Company Sunmere Bible will be removed in a few seconds.\n"),
              std::string::npos)
        << con.out;
    EXPECT_EQ(con.clock.slept, std::chrono::milliseconds(3500));
    EXPECT_FALSE(fs::exists(menu));
    EXPECT_FALSE(fs::exists(apps / "zirededuroza-uninstall.desktop"));
    EXPECT_FALSE(fs::exists(apps / "zirededuroza-vevavuroredu-vida.desktop"));
    // The scripted clock doesn't hurry the deletion, which runs in a separate shell with a real
    // wait.
    EXPECT_TRUE(fs::exists(dir)) << "the folder goes three seconds later";
}

// A deletion that never got under way is not reported as one: the folder is named instead.
TEST_F(Home, UninstallWhoseDeletionDidntStartNamesTheFolder) {
    fs::path dir = installDir();
    spit(dir / "config.json", "{}");
    registerUninstall(target);
    // Names a shell that doesn't exist, so the command that deletes the folder can't start.
    sys::testFaults().deleteShell = (dir / "no-such-shell").string();
    ScriptedConsole con("y\n");
    runUninstall();
    // Cleared right after the run, because this fixture has no teardown that would keep the fault
    // from later tests.
    sys::testFaults().deleteShell.clear();
    EXPECT_NE(con.out.find("  Removing " + dir.string() + " ...\n\n"
                           "  The shortcuts and entries are removed, but the folder couldn't be deleted\n"
                           "  automatically: the command that deletes it didn't start, or was stopped at once.\n"
                           "  Once this window is closed, please delete this folder by hand:\n"
                           "    " + dir.string() + "\n\n  Press Enter to close this window..."),
              std::string::npos)
        << con.out;
    EXPECT_EQ(con.out.find("will be removed"), std::string::npos) << con.out;
    // The entries are already gone when the deletion fails, which is why the message asks the user
    // to delete the folder and nothing else.
    EXPECT_FALSE(fs::exists(apps / "zirededuroza-uninstall.desktop"));
    EXPECT_TRUE(fs::exists(dir / "config.json"));
}

TEST(DelayedDelete, FolderIsAnArgumentNeverCommandText) {
    fs::path odd = "/tmp/a b/$(touch x); \"q\"";
    auto cmd = sys::scheduleDeleteCommand(odd);
    // The word "sh" fills $0, so the folder arrives as $1. There the shell expands it inside
    // quotes and doesn't run what it contains, such as $(touch x). The "--" keeps a path that
    // begins with a hyphen from being read as an option.
    EXPECT_EQ(cmd, (std::vector<std::string>{"/bin/sh", "-c", "sleep 3; rm -rf -- \"$1\"", "sh", odd.string()}));
}

TEST(DelayedDelete, RemovesAFolderWithSpacesAfterItsWait) {
    TempDir t;
    fs::path dir = t.path / "with spaces" / "Zireded Uroza";
    spit(dir / "engine" / "x", "x");
    // A neighbour in the same parent folder shows that the deletion keeps to the folder it was
    // given, although the path has spaces.
    spit(t.path / "with spaces" / "keep", "x");
    EXPECT_TRUE(scheduleDelete(dir));
    EXPECT_TRUE(fs::exists(dir)) << "nothing happens at once";
    // Polls every tenth of a second for up to ten seconds, well beyond the three-second wait, and
    // stops as soon as the folder is gone.
    for (int i = 0; i < 100 && fs::exists(dir); ++i) usleep(100000);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(t.path / "with spaces" / "keep"));
}
#endif
