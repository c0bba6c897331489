// The built launcher run as a process against the development engine: a temporary install
// folder, HOME and XDG folders, scripted standard input, a recording stand-in for the browser
// opener, and the program's waits shortened through its clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>

#include "config.h"
#include "engine.h"
#include "makedrive.h"
#include "sys.h"
#include "testutil.h"

namespace {
// A port the system just handed out and let go again.
int freePort() {
    // Port 0, left by the zero initialisation, makes bind choose an unused port; getsockname then
    // reads back which one it was.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        ADD_FAILURE() << "no free port";
    // The socket has to be closed before an engine can bind the same port.
    close(fd);
    return ntohs(a.sin_port);
}

// A fresh installation for each test: gtest builds a new fixture every time, so folder,
// environment and port aren't shared. tmp must stay the first member, because the initialisers
// after it build their paths from it, and members are initialised in order of declaration.
struct Install : ::testing::Test {
    TempDir tmp;
    ScopedEnv local{"LOCALAPPDATA", tmp.path.string()};
    ScopedEnv home{"HOME", (tmp.path / "home").string()};
    ScopedEnv xdg{"XDG_DATA_HOME", (tmp.path / "home" / "share").string()};
    // The temporary bin folder comes first, so the recording xdg-open is found before a system
    // one.
    ScopedEnv path{"PATH", (tmp.path / "bin").string() + ":/usr/bin:/bin"};
    // The engine spends 150 ms loading, which gives the launcher something to wait for; the first
    // test expects at least one progress dot.
    ScopedEnv load{"DEV_ENGINE_LOAD_MS", "150"};
    // Shortens the launcher's waits. A smaller share shortens them further, as the timeout test
    // does with 0.002.
    ScopedEnv fast{"ZIREDEDUROZA_TIME_SHARE", "0.02"};
    fs::path dir = tmp.path / "RezudezAR" / "ZirededUroza";
    // Phone access starts off and without a key. The port is picked anew for each fixture, and
    // tests use c to work out the address the launcher should open.
    config c{"1.4.0", "m.gguf", "Qwen3 1.7B", freePort(), 4096, "2026-01-01T00:00:00Z", "", false, ""};

    void SetUp() override {
        fs::create_directories(dir / "engine");
        // The launcher doesn't create this folder itself: MissingLogsFolderFailsTheStart removes
        // it and expects the start to fail.
        fs::create_directories(dir / "logs");
        fs::copy_file(DEV_ENGINE_PATH, dir / "engine" / "llama-server");
        fs::copy_file(LAUNCHER_PATH, dir / "zirededuroza");
        spit(dir / "models" / "m.gguf", "placeholder model");
        // Records what the launcher asks the desktop to open.
        spit(tmp.path / "bin" / "xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + (tmp.path / "opened").string() + "\"\n");
        // Without the execute permission the script couldn't be run as a program.
        fs::permissions(tmp.path / "bin" / "xdg-open", fs::perms::owner_all);
        // Runs in the test process, but LOCALAPPDATA already points into tmp, so the launcher
        // reads these same settings. A failed assertion here makes gtest skip the test body.
        ASSERT_FALSE(saveConfig(c));
    }
    // Engines are started detached and outlive the launcher that started them, so they have to be
    // ended here, also after a failed test.
    void TearDown() override { killEngines(dir); }

    // Runs the installed copy with args and the given standard input.
    Ran run(const std::string& args, const std::string& input = "\n") {
        // Input comes from a file, so after the given text the launcher meets end of input instead
        // of waiting. args goes to the shell unquoted: it may hold several arguments, and a test
        // must quote special characters itself.
        spit(tmp.path / "stdin", input);
        return capture("'" + (dir / "zirededuroza").string() + "' " + args + " <'" + (tmp.path / "stdin").string() + "'");
    }
    // The command line of the engine named in engine.pid.
    std::vector<std::string> engineCommandLine() {
        std::string pid = slurp(dir / "engine.pid");
        std::string raw = slurp("/proc/" + pid + "/cmdline");
        std::vector<std::string> args;
        for (size_t at = 0; at < raw.size();) {
            size_t end = raw.find('\0', at);
            if (end == std::string::npos) end = raw.size();
            args.push_back(raw.substr(at, end - at));
            at = end + 1;
        }
        return args;
    }
    // The value that follows option in args, or "<absent>".
    static std::string option(const std::vector<std::string>& args, const std::string& name) {
        // Comparing i + 1 with the size keeps args[i + 1] in range and copes with an empty list.
        // An option that comes last has no value and counts as absent.
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == name) return args[i + 1];
        return "<absent>";
    }
    // Waits up to two seconds, 200 polls of 10 ms, for the file to appear and then returns its
    // content. The script appends one line per call, so comparing with a single line also shows
    // that the browser was opened just once.
    std::string opened() {
        // The opener is started without waiting for it.
        for (int i = 0; i < 200 && !fs::exists(tmp.path / "opened"); ++i) usleep(10000);
        return slurp(tmp.path / "opened");
    }
    // Starts an engine directly, without the launcher. The program comes from base but the model
    // always from this installation, so base alone decides whose engine it is. The log is named
    // after the port, which keeps engines started side by side apart. The result's value is the
    // process id.
    Result<int64_t> startEngine(const fs::path& base, int port) {
        return sys::startDetached(base / "engine" / "llama-server",
                                  {"--model", (dir / "models" / "m.gguf").string(), "--port", std::to_string(port)},
                                  tmp.path / ("engine-" + std::to_string(port) + ".log"));
    }
};
}  // namespace

// The four runs build on each other: the engine left by the first is found by the second, stopped
// by the third and gone for the fourth.
TEST_F(Install, LaunchThenAlreadyRunningThenStop) {
    {
        Ran con = run("");
        EXPECT_EQ(con.code, 0) << con.out;
        EXPECT_NE(con.out.find("  Starting Qwen3 1.7B on this computer... (usually 5-30 seconds)\n"), std::string::npos);
        // One dot per poll while the engine loads, then the line feed that ends them.
        EXPECT_TRUE(std::regex_search(con.out, std::regex("\\(usually 5-30 seconds\\)\n\\.+\n  Ready\\. Opening the chat in "
                                                          "your browser\\.\\.\\.\n")))
            << con.out;
        EXPECT_NE(con.out.find("Use \"Stop Corvane AI Company Sunmere Bible\" in the Start menu"), std::string::npos);
        EXPECT_EQ(opened(), serverURL(c) + "\n");
        EXPECT_TRUE(fs::exists(dir / "ui" / "index.html"));
        EXPECT_EQ(slurp(dir / "ui" / "lan.json"), "{\"lan\":false,\"port\":" + std::to_string(c.Port) + "}");
        EXPECT_TRUE(fs::exists(dir / "engine.pid"));
        EXPECT_NE(slurp(dir / "logs" / "engine.log").find("listening"), std::string::npos);
    }
    {
        // The deleted page serves as a marker: if this run wrote the pages again, it would be
        // back.
        fs::remove(dir / "ui" / "index.html");
        // An unknown option is treated as a plain launch.
        Ran con = run("--no-such-command");
        EXPECT_EQ(con.code, 0);
        EXPECT_NE(con.out.find("  Corvane AI Company Sunmere Bible is already running. Opening the chat...\n"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "ui" / "index.html")) << "the page is not rewritten";
    }
    {
        Ran con = run("--stop");
        EXPECT_EQ(con.code, 0);
        EXPECT_NE(con.out.find("  Corvane AI Company Sunmere Bible has been stopped and its memory freed.\n"),
                  std::string::npos)
            << con.out;
        EXPECT_FALSE(fs::exists(dir / "engine.pid"));
        EXPECT_FALSE(healthy(c));
    }
    {
        // Stopping when nothing runs is not a failure, so the exit code stays 0.
        Ran con = run("--stop");
        EXPECT_EQ(con.code, 0);
        EXPECT_NE(con.out.find("  Corvane AI Company Sunmere Bible wasn't running.\n"), std::string::npos);
    }
}

TEST_F(Install, EngineThatEndsAtOnceIsReportedWithItsLog) {
    // The launcher is a child of this process and passes its environment on, which is how the
    // setting reaches the engine.
    ScopedEnv exitNow("DEV_ENGINE_EXIT_AT_ONCE", "1");
    Ran con = run("");
    EXPECT_EQ(con.code, 1);
    // The closing \S demands at least one line of real log text under the heading, not just the
    // heading.
    EXPECT_TRUE(std::regex_search(con.out, std::regex("    the AI engine stopped while starting\\. Details are in .*engine\\.log\n"
                                                      "    Last lines:\n      \\S")))
        << con.out;
}

// The absent ui folder shows that the model is checked before any page is written, and the absent
// engine.pid that no engine was recorded.
TEST_F(Install, MissingModelIsNamedBeforeAnythingStarts) {
    fs::remove(dir / "models" / "m.gguf");
    Ran con = run("");
    EXPECT_EQ(con.code, 1);
    EXPECT_NE(con.out.find("    a file is missing (m.gguf). Please run Setup again to repair\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "ui"));
    EXPECT_FALSE(fs::exists(dir / "engine.pid"));
}

TEST_F(Install, MissingLogsFolderFailsTheStart) {
    // With the folder gone the engine's log can't be opened, so the start has to fail with the
    // open error and leave no engine.pid.
    fs::remove_all(dir / "logs");
    Ran con = run("");
    EXPECT_EQ(con.code, 1);
    EXPECT_NE(con.out.find("    could not start the AI engine: open "), std::string::npos) << con.out;
    EXPECT_FALSE(fs::exists(dir / "engine.pid"));
}

// Each block starts from the state the previous one left: on with a key, off again, then a bad
// link that must change nothing. The engine's address and key are command-line options, so the
// test reads them from the running process as well as from the settings.
TEST_F(Install, PhoneAccessOnAndOffRestartsTheEngine) {
    const std::string key = "AbcdEfghIjklMnopQrsT";
    {
        Ran con = run("--url vevavuroredu-vida:lan-on-" + key);
        EXPECT_EQ(con.code, 0) << con.out;
        EXPECT_NE(con.out.find("  Turning on phone access...\n"), std::string::npos);
        EXPECT_NE(con.out.find("  tick \"Private networks\" and click Allow.\n"), std::string::npos);
        EXPECT_NE(con.out.find("  Ready. You can close this window.\n"), std::string::npos) << con.out;
        EXPECT_FALSE(fs::exists(tmp.path / "opened")) << "a restart never opens the browser";
        auto cfg = loadConfig();
        ASSERT_FALSE(cfg.err);
        EXPECT_TRUE(cfg.value.LAN);
        EXPECT_EQ(cfg.value.Key, key);
        // rfind with position 0 tests for a prefix. Only the start is compared because the
        // addresses that may follow depend on the machine.
        EXPECT_EQ(slurp(dir / "ui" / "lan.json").rfind("{\"lan\":true,", 0), 0u);
        auto args = engineCommandLine();
        EXPECT_EQ(option(args, "--host"), "0.0.0.0");
        EXPECT_EQ(option(args, "--api-key"), key);
        // The request carries no key, so 401 shows that the engine enforces it. After switching
        // off, the same request must give 200.
        EXPECT_EQ(sys::httpGetStatus(serverURL(c) + "/props", 2000), 401) << "the engine asks for the code";
    }
    {
        Ran con = run("--url 'vevavuroredu-vida://LAN-OFF'");
        EXPECT_EQ(con.code, 0);
        auto cfg = loadConfig();
        EXPECT_FALSE(cfg.value.LAN);
        // Switching off erases the key from the settings as well as clearing the flag.
        EXPECT_EQ(cfg.value.Key, "");
        EXPECT_EQ(slurp(dir / "ui" / "lan.json"), "{\"lan\":false,\"port\":" + std::to_string(c.Port) + "}");
        EXPECT_TRUE(healthy(c));
        auto args = engineCommandLine();
        EXPECT_EQ(option(args, "--host"), "127.0.0.1");
        EXPECT_EQ(option(args, "--api-key"), "<absent>");
        EXPECT_EQ(sys::httpGetStatus(serverURL(c) + "/props", 2000), 200);
    }
    {
        // The whole file is kept for comparison, so a rewrite that altered any setting would show.
        // The key "short" has five characters, fewer than the 15 already refused by parseLink.
        std::string before = slurp(dir / "config.json");
        Ran con = run("--url vevavuroredu-vida:lan-on-short");
        EXPECT_EQ(con.code, 0);
        EXPECT_NE(con.out.find("  That link wasn't valid, so nothing was changed.\n"), std::string::npos);
        EXPECT_EQ(slurp(dir / "config.json"), before);
        EXPECT_TRUE(healthy(c));
    }
}

// Stop must choose engines by the folder they run from, not by port, program name or recorded pid
// alone. Two engines of this folder have to end, while a llama-server from elsewhere and an
// unrelated process have to survive.
TEST_F(Install, StopEndsBothEnginesOfTheFolderAndNoOtherProgram) {
    auto a = startEngine(dir, freePort());
    auto b = startEngine(dir, freePort());
    // A foreign engine answering on our port, and an unrelated program named in the pid file.
    TempDir other;
    fs::create_directories(other.path / "engine");
    fs::copy_file(DEV_ENGINE_PATH, other.path / "engine" / "llama-server");
    // Takes the configured port with another folder's engine, so the port still answers after this
    // folder's engines are gone.
    auto foreign = startEngine(other.path, static_cast<int>(c.Port));
    ASSERT_FALSE(a.err || b.err || foreign.err);
    pid_t sleeper = fork();
    if (sleeper == 0) {
        execl("/bin/sleep", "sleep", "30", nullptr);
        // Reached only if execl fails. _exit ends the child at once, without running the exit
        // handlers it inherited from the test process.
        _exit(1);
    }
    // The file now names a live process that isn't an engine; trusting the number alone would kill
    // the sleeper.
    spit(dir / "engine.pid", std::to_string(sleeper) + "\n");
    // The foreign engine needs time to load. If stop ran before it answered, the "still answering"
    // message couldn't be expected.
    for (int i = 0; i < 200 && !healthy(c); ++i) usleep(10000);

    Ran con = run("stop");
    EXPECT_EQ(con.code, 0);
    EXPECT_NE(con.out.find("  Corvane AI Company Sunmere Bible is still answering on port " + std::to_string(c.Port) +
                           " and could not be stopped.\n  Open Task Manager, find \"llama-server\", and click End task.\n"),
              std::string::npos)
        << con.out;
    EXPECT_FALSE(fs::exists(dir / "engine.pid"));
    EXPECT_FALSE(sys::processAlive(a.value));
    EXPECT_FALSE(sys::processAlive(b.value));
    EXPECT_TRUE(sys::processAlive(sleeper));
    EXPECT_TRUE(sys::processAlive(foreign.value));
    kill(sleeper, SIGKILL);
    // Collects the killed child, which would otherwise remain as a zombie until the test process
    // ends.
    waitpid(sleeper, nullptr, 0);
    // TearDown only covers dir, so the foreign engine is ended here through its own folder. The
    // result 1 also confirms that exactly one engine was found there.
    EXPECT_EQ(killEngines(other.path), 1);
}

TEST_F(Install, EngineThatNeverAnswersTimesOut) {
    // Replaces the fixture's 150 ms for this test, so the engine is alive but never becomes ready
    // within the launcher's wait.
    ScopedEnv slow("DEV_ENGINE_LOAD_MS", "600000");  // ten minutes of "loading"
    ScopedEnv faster("ZIREDEDUROZA_TIME_SHARE", "0.002");
    Ran con = run("");
    EXPECT_EQ(con.code, 1);
    EXPECT_TRUE(std::regex_search(con.out, std::regex("\\.+\n  Something went wrong:\n    the AI engine took too long "
                                                      "to start\\. Details are in .*engine\\.log\n")))
        << con.out;
    // Unlike an engine that never started, this one is still running, and the file keeps track of
    // it.
    EXPECT_TRUE(fs::exists(dir / "engine.pid")) << "the pid is kept: a later stop ends the engine";
}

TEST_F(Install, LinkSchemesFollowTheInstalledCopy) {
    Ran con = run("");
    ASSERT_EQ(con.code, 0) << con.out;
    std::string entry = slurp(tmp.path / "home" / "share" / "applications" / "zirededuroza-vevavuroredu-vida.desktop");
    // The entry must name the installed program by its full path, in quotes. %u is the desktop
    // entry placeholder that is replaced by the clicked link.
    EXPECT_NE(entry.find("Exec=\"" + (dir / "zirededuroza").string() + "\" --url %u"), std::string::npos) << entry;
}

// Uses no fixture, because these runs need a computer without settings or an engine. The same
// program behaves differently by location: in the install folder without settings it reports an
// error, elsewhere it begins Setup.
TEST(LauncherProcess, VersionAndNotInstalled) {
    TempDir tmp;
    // LOCALAPPDATA is set for this one command only, and /dev/null makes every question meet end
    // of input at once.
    auto runIt = [&](const std::string& program, const std::string& args) {
        return capture("LOCALAPPDATA='" + tmp.path.string() + "' '" + program + "' " + args + " </dev/null");
    };
    // Prefix and letter case don't matter: dashes, slashes and a mix of both all lead to the
    // version command.
    for (const char* v : {"--VERSION", "/version", "-/-version"}) {
        auto [code, out] = runIt(LAUNCHER_PATH, v);
        EXPECT_EQ(code, 0) << v;
        EXPECT_EQ(out, "Corvane AI Company Sunmere Bible 1.4.0\n") << v;
    }
    // Installed copy without settings: the launch says so and fails.
    fs::path dir = tmp.path / "RezudezAR" / "ZirededUroza";
    fs::create_directories(dir);
    fs::copy_file(LAUNCHER_PATH, dir / "zirededuroza");
    {
        auto [code, out] = runIt((dir / "zirededuroza").string(), "");
        EXPECT_EQ(code, 1);
        EXPECT_NE(out.find("    Corvane AI Company Sunmere Bible isn't installed yet. Please run "
                           "RezudezARCompany-ZirededUroza-Setup.exe first\n"),
                  std::string::npos)
            << out;
    }
    auto [code, out] = runIt(LAUNCHER_PATH, "versionx");
    // versionx is no command: not installed, so Setup, whose terms meet the ended input.
    EXPECT_EQ(code, 0) << out;
    // A word that merely begins with "version" must not print the version.
    EXPECT_EQ(out.find("Sunmere Bible 1.4.0\n"), std::string::npos);
    EXPECT_NE(out.find("\n  You chose not to accept the terms. Nothing was installed.\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(tmp.path / "RezudezAR" / "ZirededUroza" / "config.json"));
}

// Setup given the drive's folder, as a user types it: unquoted with a space, relative, with
// Windows' stray closing quote, or as the drive preparation printed it. Each finds the drive
// (nothing is said about it) and goes on to the terms, refused by the ended input.
TEST(LauncherProcess, SetupTakesTheDrivesFolderFromItsCommandLine) {
    TempDir tmp;
    fs::create_directories(tmp.path / "USB DISK" / "Sunmere-Files");
    fs::create_directories(tmp.path / "Ann's USB DISK" / "Sunmere-Files");
    fs::copy_file(LAUNCHER_PATH, tmp.path / "zirededuroza");
    // Changing the folder first gives the relative paths in the cases their meaning.
    const std::string at = "cd '" + tmp.path.string() + "' && LOCALAPPDATA='" + (tmp.path / "local").string() + "' ";
    const std::string usb = (tmp.path / "USB DISK").string();
    // In the unquoted cases the shell splits at the space, so Setup gets "USB" and "DISK" as
    // separate arguments and has to join them again. The folder Sunmere-Files itself is accepted
    // as well as its parent. Ann's folder tests that setupCommand quotes an apostrophe for the
    // shell.
    struct {
        std::string line;
        std::string missing;  // the folder said to hold nothing, or empty
    } cases[] = {
        {"./zirededuroza setup " + usb, ""},
        {"./zirededuroza setup 'USB DISK'", ""},
        {"./zirededuroza setup 'USB DISK\"'", ""},
        {"./zirededuroza --setup 'USB DISK/Sunmere-Files'", ""},
        {setupCommand(tmp.path / "Ann's USB DISK"), ""},
        {"./zirededuroza setup nothing here", (tmp.path / "nothing here").string()},
    };
    for (const auto& c : cases) {
        Ran r = capture(at + c.line + " </dev/null");
        EXPECT_EQ(r.code, 0) << c.line << "\n" << r.out;
        EXPECT_NE(r.out.find("\n  You chose not to accept the terms. Nothing was installed.\n"), std::string::npos)
            << c.line << "\n" << r.out;
        // A missing folder is only a notice: the exit code and terms above are the same for all
        // cases. The notice must be the very first output and name the full path, although a
        // relative one was typed.
        if (c.missing.empty())
            EXPECT_EQ(r.out.find("holds no Sunmere-Files"), std::string::npos) << c.line << "\n" << r.out;
        else
            EXPECT_EQ(r.out.rfind("  " + c.missing + " holds no Sunmere-Files folder; Setup goes on without it.\n", 0), 0u)
                << c.line << "\n" << r.out;
    }
}

TEST_F(Install, AddonLinksRemoveThenOpenTheRebuiltChat) {
    spit(dir / "addons" / "psalms" / "addon.json", R"({"id":"psalms","name":"Psalms","version":"1.0","files":["d.json"]})");
    spit(dir / "addons" / "psalms" / "d.json", "{}");
    // The first launch copies the add-on into the served pages and leaves the engine running for
    // the links that follow.
    ASSERT_EQ(run("").code, 0);
    ASSERT_TRUE(fs::exists(dir / "ui" / "lib" / "addons" / "psalms" / "d.json"));
    // Clears the record of the first launch; otherwise opened() would return that old address
    // without waiting for the new one.
    fs::remove(tmp.path / "opened");
    // None of these may be repaired into a valid request. %70 is the letter p, so decoding the
    // last one would give remove-psalms; add-on links refuse such escapes, whereas lan-on links
    // accept them.
    for (std::string link : std::vector<std::string>{"'zirededuroza-addon:javascript:remove-psalms'", "'zirededuroza-addon:remove-psalms/..'",
                             "zirededuroza-addon:" + std::string(20000, 'a'), "'zirededuroza-addon:remove-%70salms'"}) {
        // The input would confirm a removal, so a refusal can't be due to an unanswered question.
        Ran con = run("--url " + link, "y\n");
        EXPECT_EQ(con.code, 0);
        EXPECT_NE(con.out.find("  That add-on link wasn't valid, so nothing was changed.\n"), std::string::npos)
            << con.out.substr(0, 2000);
    }
    EXPECT_TRUE(fs::exists(dir / "addons" / "psalms" / "addon.json"));
    EXPECT_TRUE(healthy(c)) << "an add-on link never stops the engine";

    // Capitals, slashes after the colon and a trailing slash are accepted, and the id still finds
    // the lower-case folder psalms.
    Ran con = run("--url ZIREDEDUROZA-ADDON://REMOVE-PSALMS/", "y\n");
    EXPECT_EQ(con.code, 0) << con.out;
    // The message uses the name from addon.json, "Psalms", not the id.
    EXPECT_NE(con.out.find("  Psalms was removed.\n  Opening the chat. If it's already open in another tab, refresh it (F5).\n"),
              std::string::npos)
        << con.out;
    EXPECT_FALSE(fs::exists(dir / "addons" / "psalms"));
    EXPECT_FALSE(fs::exists(dir / "ui" / "lib" / "addons" / "psalms"));
    // The value after addons= varies, so only its alphabet is checked. regex_match covers the
    // whole text, which also rules out a second opened address.
    EXPECT_TRUE(std::regex_match(opened(), std::regex("http://127\\.0\\.0\\.1:" + std::to_string(c.Port) +
                                                      "/\\?addons=[0-9a-z]+\n")))
        << opened();
    EXPECT_TRUE(healthy(c));
}
