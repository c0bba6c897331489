// The Linux process operations on kernels without pidfd_open (before 5.3), forced by the
// test switch: the stop still ends the engines of its folder, by id and start time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "config.h"
#include "engine.h"
#include "sys.h"
#include "testutil.h"

namespace {
struct NoPidfd : ::testing::Test {
    TempDir tmp;
    ScopedEnv local{"LOCALAPPDATA", tmp.path.string()};
    fs::path dir = installDir();
    std::vector<int64_t> started;

    void SetUp() override { sys::testFaults().noPidfd = true; }
    void TearDown() override {
        sys::testFaults() = {};
        for (int64_t pid : started) {
            kill(static_cast<pid_t>(pid), SIGKILL);
            waitpid(static_cast<pid_t>(pid), nullptr, 0);
        }
    }
    // A long sleep under the engine's name in base/engine.
    int64_t startEngine(const fs::path& base) {
        fs::create_directories(base / "engine");
        if (!fs::exists(base / "engine" / "llama-server")) fs::copy_file("/bin/sleep", base / "engine" / "llama-server");
        auto r = sys::startDetached(base / "engine" / "llama-server", {"30"}, base / "engine.log");
        EXPECT_FALSE(r.err) << r.err.message();
        started.push_back(r.value);
        return r.value;
    }
    // Waits for our own child to end (no sleeping: the wait returns when it does) and tells
    // whether it was killed.
    static bool endedByKill(int64_t pid) {
        int st = 0;
        if (waitpid(static_cast<pid_t>(pid), &st, 0) != pid) return false;
        return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
    }
};
}  // namespace

TEST_F(NoPidfd, StopEndsTheEnginesOfThisFolderOnly) {
    int64_t byPidFile = startEngine(dir);
    int64_t byScan = startEngine(dir);
    int64_t foreign = startEngine(tmp.path / "other");
    spit(dir / "engine.pid", std::to_string(byPidFile) + "\n");
    EXPECT_TRUE(stopServer());
    EXPECT_FALSE(fs::exists(dir / "engine.pid"));
    EXPECT_TRUE(endedByKill(byPidFile));
    EXPECT_TRUE(endedByKill(byScan));
    EXPECT_TRUE(sys::processAlive(foreign)) << "an engine of another folder is never touched";
}

TEST_F(NoPidfd, AReusedIdIsNeitherReadNorSignalled) {
    int64_t pid = startEngine(dir);
    sys::ProcHandle h;
    ASSERT_TRUE(sys::openProcess(pid, h));
    EXPECT_EQ(h.h, -1) << "no pidfd: known by id and start time";
    auto image = sys::processImagePath(h);
    ASSERT_TRUE(image);
    EXPECT_EQ(fs::path(*image), dir / "engine" / "llama-server");
    // As if the id now belonged to a process started later.
    h.started += 1;
    EXPECT_FALSE(sys::processImagePath(h));
    EXPECT_FALSE(sys::terminateProcess(h, 0));
    EXPECT_TRUE(sys::processAlive(pid));
    h.started -= 1;
    EXPECT_TRUE(sys::terminateProcess(h, 0));
    sys::closeProcess(h);
    EXPECT_TRUE(endedByKill(pid));
    EXPECT_FALSE(sys::openProcess(pid, h)) << "a process that is gone cannot be opened";
}
