// The Windows process operations for real (under Wine in CI): a detached engine with its
// output in the log, the liveness check, and the scan that ends engines of one folder only.
#include <gtest/gtest.h>

#include "engine.h"
#include "sys.h"
#include "testutil.h"

#include <windows.h>

namespace {
// The build passes a Unix path; Wine shows the Unix root as drive Z:.
fs::path devEngine() { return sys::pathFromText(std::string("Z:") + DEV_ENGINE_PATH); }
}  // namespace

TEST(WindowsProcesses, DetachedEngineIsAliveThenEndedByTheFolderScan) {
    TempDir mine, other;
    for (const auto& d : {mine.path, other.path}) {
        fs::create_directories(d / "engine");
        fs::copy_file(devEngine(), d / "engine" / "llama-server.exe");
        spit(d / "m.gguf", "x");
    }
    auto start = [](const fs::path& d, int port) {
        return sys::startDetached(d / "engine" / "llama-server.exe",
                                  {"--model", sys::pathText(d / "m.gguf"), "--port", std::to_string(port), "--path",
                                   sys::pathText(d)},
                                  d / "engine.log");
    };
    auto a = start(mine.path, 18931);
    auto b = start(other.path, 18932);
    ASSERT_FALSE(a.err) << a.err.message();
    ASSERT_FALSE(b.err) << b.err.message();
    EXPECT_TRUE(sys::processAlive(a.value));
    EXPECT_EQ(killEngines(mine.path), 1);
    for (int i = 0; i < 100 && sys::processAlive(a.value); ++i) Sleep(20);
    EXPECT_FALSE(sys::processAlive(a.value));
    EXPECT_TRUE(sys::processAlive(b.value)) << "an engine of another folder is never touched";
    EXPECT_EQ(killEngines(other.path), 1);
}

TEST(WindowsProcesses, StartFailuresAreReported) {
    TempDir t;
    auto r = sys::startDetached(t.path / "missing.exe", {}, t.path / "log");
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.message().find("start "), std::string::npos);
    auto noLog = sys::startDetached(devEngine(), {}, t.path / "no" / "such" / "log");
    ASSERT_TRUE(noLog.err);
    EXPECT_EQ(noLog.err.message().rfind("open ", 0), 0u);
}
