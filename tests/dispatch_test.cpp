/*
 * Pins how a command line becomes a command and an exit code. The first argument is reduced to a
 * bare lower-case word, that word and two flags pick a Command from a table, and runMain goes
 * through the whole path while a scripted console catches its text. Whether the program is the
 * installed copy is decided from its path, which is tested apart.
 */
#include "dispatch.h"

#include <gtest/gtest.h>

#include "config.h"
#include "testutil.h"

// Only the front is trimmed, so a-b keeps its dash, and later arguments are ignored. No argument
// gives an empty word.
TEST(Dispatch, CommandWordDropsLeadingDashesAndSlashes) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--STOP"}, "stop"}, {{"/stop"}, "stop"}, {{"-/-stop"}, "stop"}, {{"stop"}, "stop"},
        {{"--VERSION"}, "version"}, {{"//-"}, ""}, {{}, ""}, {{"--url", "x"}, "url"}, {{"a-b"}, "a-b"},
    };
    for (const auto& [args, want] : cases) EXPECT_EQ(commandWord(args), want) << (args.empty() ? "" : args[0]);
}

// A word has to match whole: versionx and stopnow are unknown, and an unknown or empty word
// launches an installed copy but starts setup elsewhere. writeui without its second argument
// follows the same rule.
TEST(Dispatch, TableRows) {
    struct Case {
        std::string word;
        bool second, installed;
        Command want;
    } cases[] = {
        {"stop", false, false, Command::stop},       {"url", false, true, Command::url},
        {"writeui", true, false, Command::writeui},  {"writeui", false, true, Command::launch},
        {"writeui", false, false, Command::setup},   {"uninstall", false, false, Command::uninstall},
        {"setup", false, true, Command::setup},      {"version", false, false, Command::version},
        {"versionx", false, false, Command::setup},  {"stopnow", false, true, Command::launch},
        {"", false, true, Command::launch},          {"", false, false, Command::setup},
        {"make-drive", false, true, Command::makedrive}, {"make-drive", true, false, Command::makedrive},
        {"makedrive", false, true, Command::launch},
    };
    for (const auto& c : cases)
        EXPECT_EQ(selectCommand(c.word, c.second, c.installed), c.want) << c.word << c.second << c.installed;
}

TEST(Dispatch, InstalledCopyNeedsTheNameAndTheFolder) {
    TempDir tmp;
    ScopedEnv local("LOCALAPPDATA", tmp.path.string());
    fs::path dir = installDir();
#if defined(_WIN32)
    const std::string name = "ZirededUroza.exe", upper = "ZIREDEDUROZA.EXE";
#else
    const std::string name = "zirededuroza", upper = "ZIREDEDUROZA";
#endif
    EXPECT_TRUE(isInstalledCopy(dir / name));
    EXPECT_TRUE(isInstalledCopy(dir / upper));
    EXPECT_FALSE(isInstalledCopy(tmp.path / name)) << "right name, other folder";
    EXPECT_FALSE(isInstalledCopy(dir / "copy.exe")) << "right folder, other name";
    EXPECT_FALSE(isInstalledCopy(std::nullopt));
}

TEST(Dispatch, VersionPrintsOneLineAndWriteuiReportsFailures) {
    ScriptedConsole con;
    EXPECT_EQ(runMain({"-/-version"}), 0);
    EXPECT_EQ(con.out, "Corvane AI Company Sunmere Bible 1.4.0\n");
    con.out.clear();
    TempDir tmp;
    // A plain file where a parent folder is needed makes creating the folder below it fail.
    spit(tmp.path / "file", "x");
    EXPECT_EQ(runMain({"writeui", (tmp.path / "file" / "sub").string()}), 1);
    EXPECT_NE(con.out.find("create asset directory: "), std::string::npos) << con.out;
    EXPECT_EQ(con.out.back(), '\n');
    EXPECT_EQ(con.fed, 0u) << "writeui never waits for Enter";
}
