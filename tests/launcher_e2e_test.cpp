// The launch, stop and phone-access paths against the development engine, run in-process
// with a fast clock; and the built launcher run as a process for what needs no waiting.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>

#include "config.h"
#include "engine.h"
#include "lan.h"
#include "testutil.h"

namespace {
int freePort() {
    static int next = 18700 + (getpid() % 500) * 2;
    return next++;
}

struct Install : ::testing::Test {
    TempDir tmp;
    ScopedEnv local{"LOCALAPPDATA", tmp.path.string()};
    ScopedEnv path{"PATH", (tmp.path / "bin").string() + ":/usr/bin:/bin"};
    ScopedEnv load{"DEV_ENGINE_LOAD_MS", "150"};
    fs::path dir = tmp.path / "RezudezAR" / "ZirededUroza";
    config c{"1.4.0", "m.gguf", "Qwen3 1.7B", freePort(), 4096, "2026-01-01T00:00:00Z", "", false, ""};

    void SetUp() override {
        fs::create_directories(dir / "engine");
        fs::create_directories(dir / "logs");
        fs::copy_file(DEV_ENGINE_PATH, dir / "engine" / "llama-server");
        spit(dir / "models" / "m.gguf", "placeholder model");
        // Records what the launcher asks the desktop to open.
        spit(tmp.path / "bin" / "xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + (tmp.path / "opened").string() + "\"\n");
        fs::permissions(tmp.path / "bin" / "xdg-open", fs::perms::owner_all);
        ASSERT_FALSE(saveConfig(c));
    }
    void TearDown() override { killEngines(dir); }

    // Runs a command; gives the exit code, or -1 when it returned normally.
    template <class F>
    int run(ScriptedConsole& con, F f) {
        con.clock.realShare = 0.02;
        try {
            f();
        } catch (const RunEnded& e) {
            return e.code;
        }
        return -1;
    }
    std::string opened() {
        // The opener is started without waiting for it.
        for (int i = 0; i < 200 && !fs::exists(tmp.path / "opened"); ++i) usleep(10000);
        return slurp(tmp.path / "opened");
    }
};
}  // namespace

TEST_F(Install, LaunchThenAlreadyRunningThenStop) {
    {
        ScriptedConsole con;
        EXPECT_EQ(run(con, [] { runLaunch(); }), -1) << con.out;
        EXPECT_NE(con.out.find("  Starting Qwen3 1.7B on this computer... (usually 5-30 seconds)\n"), std::string::npos);
        EXPECT_TRUE(std::regex_search(con.out, std::regex("\\.*\n  Ready\\. Opening the chat in your browser\\.\\.\\.\n")))
            << con.out;
        EXPECT_NE(con.out.find("Use \"Stop Corvane AI Company Sunmere Bible\" in the Start menu"), std::string::npos);
        EXPECT_EQ(opened(), serverURL(c) + "\n");
        EXPECT_TRUE(fs::exists(dir / "ui" / "index.html"));
        EXPECT_EQ(slurp(dir / "ui" / "lan.json"), "{\"lan\":false,\"port\":" + std::to_string(c.Port) + "}");
        EXPECT_TRUE(fs::exists(dir / "engine.pid"));
        EXPECT_NE(slurp(dir / "logs" / "engine.log").find("listening"), std::string::npos);
    }
    {
        fs::remove(dir / "ui" / "index.html");
        ScriptedConsole con;
        EXPECT_EQ(run(con, [] { runLaunch(); }), -1);
        EXPECT_NE(con.out.find("  Corvane AI Company Sunmere Bible is already running. Opening the chat...\n"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(dir / "ui" / "index.html")) << "the page is not rewritten";
        EXPECT_EQ(con.clock.slept, std::chrono::milliseconds(1500));
    }
    {
        ScriptedConsole con;
        EXPECT_EQ(run(con, [] { runStop(); }), -1);
        EXPECT_NE(con.out.find("  Corvane AI Company Sunmere Bible has been stopped and its memory freed.\n"),
                  std::string::npos)
            << con.out;
        EXPECT_FALSE(fs::exists(dir / "engine.pid"));
        EXPECT_FALSE(healthy(c));
    }
    {
        ScriptedConsole con;
        EXPECT_EQ(run(con, [] { runStop(); }), -1);
        EXPECT_NE(con.out.find("  Corvane AI Company Sunmere Bible wasn't running.\n"), std::string::npos);
        EXPECT_EQ(con.clock.slept, std::chrono::milliseconds(2500));
    }
}

TEST_F(Install, EngineThatEndsAtOnceIsReportedWithItsLog) {
    ScopedEnv exitNow("DEV_ENGINE_EXIT_AT_ONCE", "1");
    ScriptedConsole con("\n");
    EXPECT_EQ(run(con, [] { runLaunch(); }), 1);
    EXPECT_TRUE(std::regex_search(con.out, std::regex("    the AI engine stopped while starting\\. Details are in .*engine\\.log\n"
                                                      "    Last lines:\n      \\S")))
        << con.out;
}

TEST_F(Install, MissingModelIsNamedBeforeAnythingStarts) {
    fs::remove(dir / "models" / "m.gguf");
    ScriptedConsole con("\n");
    EXPECT_EQ(run(con, [] { runLaunch(); }), 1);
    EXPECT_NE(con.out.find("    a file is missing (m.gguf). Please run Setup again to repair\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "ui"));
    EXPECT_FALSE(fs::exists(dir / "engine.pid"));
}

TEST_F(Install, MissingLogsFolderFailsTheStart) {
    fs::remove_all(dir / "logs");
    ScriptedConsole con("\n");
    EXPECT_EQ(run(con, [] { runLaunch(); }), 1);
    EXPECT_NE(con.out.find("    could not start the AI engine: open "), std::string::npos) << con.out;
    EXPECT_FALSE(fs::exists(dir / "engine.pid"));
}

TEST_F(Install, PhoneAccessOnAndOffRestartsTheEngine) {
    const std::string key = "AbcdEfghIjklMnopQrsT";
    {
        ScriptedConsole con;
        EXPECT_EQ(run(con, [&] { runURL("vevavuroredu-vida:lan-on-" + key); }), -1) << con.out;
        EXPECT_NE(con.out.find("  Turning on phone access...\n"), std::string::npos);
        EXPECT_NE(con.out.find("  tick \"Private networks\" and click Allow.\n"), std::string::npos);
        EXPECT_NE(con.out.find("  Ready. You can close this window.\n"), std::string::npos) << con.out;
        EXPECT_FALSE(fs::exists(tmp.path / "opened")) << "a restart never opens the browser";
        auto cfg = loadConfig();
        ASSERT_FALSE(cfg.err);
        EXPECT_TRUE(cfg.value.LAN);
        EXPECT_EQ(cfg.value.Key, key);
        EXPECT_EQ(slurp(dir / "ui" / "lan.json").rfind("{\"lan\":true,", 0), 0u);
    }
    {
        ScriptedConsole con;
        EXPECT_EQ(run(con, [&] { runURL("vevavuroredu-vida://LAN-OFF"); }), -1);
        auto cfg = loadConfig();
        EXPECT_FALSE(cfg.value.LAN);
        EXPECT_EQ(cfg.value.Key, "");
        EXPECT_EQ(slurp(dir / "ui" / "lan.json"), "{\"lan\":false,\"port\":" + std::to_string(c.Port) + "}");
        EXPECT_TRUE(healthy(c));
    }
    {
        ScriptedConsole con;
        std::string before = slurp(dir / "config.json");
        EXPECT_EQ(run(con, [&] { runURL("vevavuroredu-vida:lan-on-short"); }), -1);
        EXPECT_NE(con.out.find("  That link wasn't valid, so nothing was changed.\n"), std::string::npos);
        EXPECT_EQ(slurp(dir / "config.json"), before);
        EXPECT_TRUE(healthy(c));
    }
}

TEST_F(Install, StopLeavesOtherFoldersAndUnrelatedProgramsAlone) {
    // An engine of another install folder, and an unrelated program named in the pid file.
    TempDir other;
    fs::create_directories(other.path / "engine");
    fs::copy_file(DEV_ENGINE_PATH, other.path / "engine" / "llama-server");
    spit(other.path / "m", "x");
    int port = freePort();
    auto foreign = sys::startDetached(other.path / "engine" / "llama-server",
                                      {"--model", (other.path / "m").string(), "--port", std::to_string(port), "--path",
                                       other.path.string()},
                                      other.path / "log");
    ASSERT_FALSE(foreign.err);
    pid_t sleeper = fork();
    if (sleeper == 0) {
        execl("/bin/sleep", "sleep", "30", nullptr);
        _exit(1);
    }
    spit(dir / "engine.pid", std::to_string(sleeper) + "\n");
    ScriptedConsole con;
    EXPECT_EQ(run(con, [] { runStop(); }), -1);
    EXPECT_NE(con.out.find("wasn't running"), std::string::npos) << con.out;
    EXPECT_FALSE(fs::exists(dir / "engine.pid"));
    EXPECT_TRUE(sys::processAlive(sleeper));
    EXPECT_TRUE(sys::processAlive(foreign.value));
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    EXPECT_EQ(killEngines(other.path), 1);
}

TEST(LauncherProcess, VersionAndNotInstalled) {
    TempDir tmp;
    auto runIt = [&](const std::string& args) {
        std::string cmd = "LOCALAPPDATA='" + tmp.path.string() + "' '" LAUNCHER_PATH "' " + args + " </dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        int st = pclose(p);
        return std::make_pair(WEXITSTATUS(st), out);
    };
    for (const char* v : {"--VERSION", "/version", "-/-version"}) {
        auto [code, out] = runIt(v);
        EXPECT_EQ(code, 0) << v;
        EXPECT_EQ(out, "Corvane AI Company Sunmere Bible 1.4.0\n") << v;
    }
    // Installed copy without settings: the launch says so and fails.
    fs::path dir = tmp.path / "RezudezAR" / "ZirededUroza";
    fs::create_directories(dir);
    fs::copy_file(LAUNCHER_PATH, dir / "zirededuroza");
    {
        std::string cmd = "LOCALAPPDATA='" + tmp.path.string() + "' '" + (dir / "zirededuroza").string() + "' </dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        EXPECT_EQ(WEXITSTATUS(pclose(p)), 1);
        EXPECT_NE(out.find("    Corvane AI Company Sunmere Bible isn't installed yet. Please run "
                           "RezudezARCompany-ZirededUroza-Setup.exe first\n"),
                  std::string::npos)
            << out;
    }
    auto [code, out] = runIt("versionx");
    EXPECT_EQ(code, 1) << "versionx is no command: not installed, so setup, which is not here yet";
    EXPECT_EQ(out.find("Sunmere Bible 1.4.0\n"), std::string::npos);
}
