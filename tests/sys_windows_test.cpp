// The Windows process operations for real (under Wine in CI): a detached engine with its
// output in the log, the liveness check, and the scan that ends engines of one folder only.
#include <gtest/gtest.h>

#include "addonpkg.h"
#include "engine.h"
#include "hardware.h"
#include "page.h"
#include "shortcuts.h"
#include "sys.h"
#include "testutil.h"
#include "uninstall.h"

#include <windows.h>

#include <cstring>

namespace {
// The build passes a Unix path; Wine shows the Unix root as drive Z:.
fs::path devEngine() { return sys::pathFromText(std::string("Z:") + DEV_ENGINE_PATH); }
}  // namespace

TEST(WindowsProcesses, DetachedEngineIsAliveThenEndedByTheFolderScan) {
    TempDir mine, other;
    // Both folders get an engine of the same file name, so killEngines can tell them apart only by
    // where the image lies.
    for (const auto& d : {mine.path, other.path}) {
        fs::create_directories(d / "engine");
        fs::copy_file(devEngine(), d / "engine" / "llama-server.exe");
        spit(d / "m.gguf", "x");
    }
    // Starts the engine of folder d with its model, port and log all in that folder. The caller
    // gets the process id in value, or the reason in err.
    auto start = [](const fs::path& d, int port) {
        return sys::startDetached(d / "engine" / "llama-server.exe",
                                  {"--model", sys::pathText(d / "m.gguf"), "--port", std::to_string(port), "--path",
                                   sys::pathText(d)},
                                  d / "engine.log");
    };
    // The ports differ so that both engines can listen at the same time.
    auto a = start(mine.path, 18931);
    auto b = start(other.path, 18932);
    ASSERT_FALSE(a.err) << a.err.message();
    ASSERT_FALSE(b.err) << b.err.message();
    EXPECT_TRUE(sys::processAlive(a.value));
    // The count is of engines ended, so 1 already shows that the other folder's engine wasn't
    // among them.
    EXPECT_EQ(killEngines(mine.path), 1);
    // A terminated process may take a moment to go, so it is polled up to 100 times at 20 ms, two
    // seconds in all.
    for (int i = 0; i < 100 && sys::processAlive(a.value); ++i) Sleep(20);
    EXPECT_FALSE(sys::processAlive(a.value));
    EXPECT_TRUE(sys::processAlive(b.value)) << "an engine of another folder is never touched";
    // This also ends the second engine before its TempDir goes; Windows won't delete the file of a
    // running program.
    EXPECT_EQ(killEngines(other.path), 1);
}

TEST(WindowsProcesses, StartFailuresAreReported) {
    TempDir t;
    auto r = sys::startDetached(t.path / "missing.exe", {}, t.path / "log");
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.message().find("start "), std::string::npos);
    // The program exists here and only the log's folder is missing, so the error must come from
    // opening the log.
    auto noLog = sys::startDetached(devEngine(), {}, t.path / "no" / "such" / "log");
    ASSERT_TRUE(noLog.err);
    // A result of 0 from rfind with start 0 means the message begins with this text.
    EXPECT_EQ(noLog.err.message().rfind("open ", 0), 0u);
}

namespace {
// The key whose subkeys displayAdapters lists. The fixture writes its own numbered subkeys below
// it.
const std::wstring kClass = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

// Adapter keys written into the test prefix's registry, removed again at the end.
struct AdapterKeys : ::testing::Test {
    // Full paths of the keys created so far; the destructor deletes exactly these.
    std::vector<std::wstring> made;
    // Writes one adapter key with at most one memory value. A null desc leaves DriverDesc out, and
    // type, data and size go to the registry unchecked, so a test can store a form no driver
    // would. It returns void because ASSERT_EQ requires that; a failed assertion leaves add only,
    // not the test that called it.
    void add(const std::wstring& sub, const wchar_t* desc, const wchar_t* value, DWORD type, const void* data, DWORD size) {
        HKEY h;
        std::wstring path = kClass + L"\\" + sub;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        // Noted as soon as the key exists, so it is removed whatever happens to the values written
        // next.
        made.push_back(path);
        if (desc)
            RegSetValueExW(h, L"DriverDesc", 0, REG_SZ, reinterpret_cast<const BYTE*>(desc),
                           static_cast<DWORD>((wcslen(desc) + 1) * sizeof(wchar_t)));
        // The size is in bytes and stored as given, which is how the short binaries below keep
        // their odd lengths.
        if (value) RegSetValueExW(h, value, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(h);
    }
    // Runs after a failed assertion too, so no made-up adapter stays behind to win the choice in a
    // later test.
    ~AdapterKeys() override {
        for (const auto& k : made) RegDeleteKeyW(HKEY_LOCAL_MACHINE, k.c_str());
    }
};

// Gives the memory of the first adapter with this description. A missing adapter gives UINT64_MAX
// rather than 0, because 0 is a real result: a listed adapter whose memory can't be read.
uint64_t memoryOf(const std::string& desc) {
    for (const auto& a : sys::displayAdapters())
        if (a.desc == desc) return adapterMemory(a);
    return UINT64_MAX;
}

// The two value names, in the order adapterMemory tries them: the 64-bit one first, MemorySize
// when that doesn't read.
const wchar_t* kQw = L"HardwareInformation.qwMemorySize";
const wchar_t* kMem = L"HardwareInformation.MemorySize";
constexpr uint64_t GiB = 1073741824ull;
}  // namespace

TEST_F(AdapterKeys, SurveyReadsEveryMemoryFormFromTheRegistry) {
    uint64_t small = 3 * GiB / 2, eight = 8 * GiB;
    // Both have the top bit set: 0x80000000 is 2 GiB and 0xC0000000 is 3 GiB. Widened to 64 bits
    // as signed numbers they would come out enormous.
    DWORD two = 0x80000000u, three = 0xC0000000u;
    // Byte 4 holds 2, so the value is 2 * 2^32 = 8 GiB; the two 0xff bytes would spoil any reading
    // that took them in.
    uint8_t binEight[10] = {0, 0, 0, 0, 2, 0, 0, 0, 0xff, 0xff};  // first 8 bytes count
    uint8_t topBit[4] = {0, 0, 0, 0xC0};
    // Read as four bytes this would be 1 GiB. The key gets a MemorySize of 2 GiB as well, and the
    // expected 2 GiB shows that a qwMemorySize shorter than eight bytes is passed over.
    uint8_t shortQw[4] = {0, 0, 0, 0x40};
    uint8_t binTwo[4] = {0, 0, 0, 0x80};
    // The digits of 8 GiB, but stored as text. The expected 0 shows that text is not parsed as a
    // number.
    const wchar_t* text = L"8589934592";
    add(L"9901", L"Small Card", kQw, REG_QWORD, &small, 8);
    add(L"9902", L"Exactly Two", kQw, REG_DWORD, &two, 4);
    add(L"9903", L"Binary Eight", kQw, REG_BINARY, binEight, sizeof binEight);
    add(L"9904", L"Top Bit", kMem, REG_BINARY, topBit, 4);
    add(L"9905", L"Dword Three", kMem, REG_DWORD, &three, 4);
    add(L"9906", L"Later Eight", kQw, REG_QWORD, &eight, 8);
    add(L"9907", L"Short Binary", kQw, REG_BINARY, shortQw, 4);
    {
        // The second value goes in through a handle of its own, since add writes a single memory
        // value and would list the key for deletion twice.
        HKEY h;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kClass + L"\\9907").c_str(), 0, KEY_SET_VALUE, &h), ERROR_SUCCESS);
        RegSetValueExW(h, kMem, 0, REG_BINARY, binTwo, 4);
        RegCloseKey(h);
    }
    add(L"9908", L"Text Value", kQw, REG_SZ, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));

    struct Case {
        const char* desc;
        uint64_t bytes;
    } cases[] = {{"Small Card", small},       {"Exactly Two", 2 * GiB}, {"Binary Eight", eight},
                 {"Top Bit", 3 * GiB},        {"Dword Three", 3 * GiB}, {"Later Eight", eight},
                 {"Short Binary", 2 * GiB},   {"Text Value", 0}};
    // Each adapter is read back by its description, so the order of the list doesn't matter here,
    // unlike in the choice below.
    for (const auto& c : cases) EXPECT_EQ(memoryOf(c.desc), c.bytes) << c.desc;

    TempDir t;
    // Now the whole survey runs on the same keys. Binary Eight in 9903 comes before Later Eight in
    // 9906, and an equal size doesn't replace it. The test registry must have no adapter of its
    // own that is larger, or as large and listed earlier.
    hardware h = detectHardware(t.path);
    EXPECT_EQ(h.GPU, "Binary Eight") << "of two with 8 GiB the first listed stays";
    EXPECT_DOUBLE_EQ(h.VRAMGB, 8.0);
    EXPECT_GT(h.RAMGB, 0);
    EXPECT_GT(h.FreeGB, 0);

    uint64_t twelve = 12 * GiB, sixteen = 16 * GiB;
    // Listed last but larger, so it must replace the 8 GiB adapter.
    add(L"9909", L"Twelve", kQw, REG_QWORD, &twelve, 8);
    h = detectHardware(t.path);
    EXPECT_EQ(h.GPU, "Twelve");
    EXPECT_DOUBLE_EQ(h.VRAMGB, 12.0);

    // No DriverDesc is written. The empty name must replace Twelve, or the survey would show one
    // card's name with another's memory.
    add(L"9910", nullptr, kQw, REG_QWORD, &sixteen, 8);
    h = detectHardware(t.path);
    EXPECT_EQ(h.GPU, "") << "an adapter without a name is chosen all the same";
    EXPECT_DOUBLE_EQ(h.VRAMGB, 16.0);
}

TEST(WindowsSurvey, ProcessorNameFromTheRegistryTrimmed) {
    const wchar_t* key = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    HKEY h;
    // Both rights are asked for at once: the old name is read through this handle, then the test
    // name written and the old one put back.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &h), ERROR_SUCCESS);
    wchar_t old[512];
    // In bytes, as the registry call expects. The call sets it to the length stored, and that
    // length is used again when the old value is restored.
    DWORD size = sizeof old, type = 0;
    bool had = RegQueryValueExW(h, L"ProcessorNameString", nullptr, &type, reinterpret_cast<BYTE*>(old), &size) ==
               ERROR_SUCCESS;
    // Spaces in front and a space and a tab behind; the single spaces inside must survive the
    // trimming.
    const wchar_t* name = L"  Test Processor 9000 @ 3.00GHz \t";
    RegSetValueExW(h, L"ProcessorNameString", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                   static_cast<DWORD>((wcslen(name) + 1) * sizeof(wchar_t)));
    TempDir t;
    // The name is copied out before the registry is put back, and the check comes last, so a
    // failure can't leave the test name in place.
    std::string cpu = detectHardware(t.path).CPU;
    // Restored with its own type and size. Where there was no value before, it is deleted instead
    // of being left empty.
    if (had) RegSetValueExW(h, L"ProcessorNameString", 0, type, reinterpret_cast<const BYTE*>(old), size);
    else RegDeleteValueW(h, L"ProcessorNameString");
    RegCloseKey(h);
    EXPECT_EQ(cpu, "Test Processor 9000 @ 3.00GHz");
}

TEST(WindowsDelayedDelete, CommandLine) {
    // One deletion attempt. The quotes keep the path with its spaces in one piece, and the single
    // & runs the command whatever the one before it returned.
    const std::string pass = R"( & rmdir /s /q "C:\Users\Ann Lee\Zireded Uroza" 2>nul)";
    // Three pings go out about a second apart, which makes a pause of some two seconds between
    // attempts.
    const std::string wait = " & ping -n 3 127.0.0.1 >nul";
    // The set /p at the front waits for a line or the end of input, and that holds back the first
    // rmdir. Passes and pauses then alternate, so a file still in use at first gets further
    // chances, and the line ends with a pass.
    EXPECT_EQ(sys::scheduleDeleteCommand(sys::pathFromText("C:\\Users\\Ann Lee\\Zireded Uroza")),
              "cmd /d /c set /p x=" + pass + wait + pass + wait + pass + wait + pass + wait + pass + wait + pass + wait +
                  pass + wait + pass + wait + pass + wait + pass);
}

// The system's cmd with the real line: while the uninstalling program holds its end of the
// pipe, cmd waits and the folder stays; once it lets go (as it does by ending), the folder
// goes, and only it.
TEST(WindowsDelayedDelete, TheFolderStaysWhileTheProgramRunsAndGoesAfter) {
    using namespace std::chrono_literals;
    TempDir t;
    // The space in the parent's name puts the quoting to the test with the real cmd.
    fs::path dir = t.path / "with spaces" / "Zireded Uroza";
    spit(dir / "engine" / "x", "x");
    // A neighbour in the same parent folder. It must outlive the deletion, which a path cut short
    // at the wrong place would not allow.
    spit(t.path / "with spaces" / "keep", "x");
    sys::DelayedDelete d = sys::startDelayedDelete(dir);
    ASSERT_NE(d.process, -1);
    // Two seconds are long enough for a cmd that doesn't wait on its input to end, or to delete
    // the folder checked next.
    EXPECT_TRUE(sys::deleteWaiting(d, 2000ms)) << "cmd ended while the program still ran";
    EXPECT_TRUE(fs::exists(dir / "engine" / "x")) << "deleted while the program still ran";
    // Closes this side of the pipe, as the end of the uninstalling program would. set /p then sees
    // the end of its input and the passes begin.
    CloseHandle(reinterpret_cast<HANDLE>(d.release));
    // Up to 150 rounds of 100 ms, 15 seconds, which leaves time for several passes with their
    // pauses.
    for (int i = 0; i < 150 && fs::exists(dir); ++i) Sleep(100);
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(t.path / "with spaces" / "keep"));
    // The process handle belongs to the caller, separately from release, and is closed once the
    // result is known.
    CloseHandle(reinterpret_cast<HANDLE>(d.process));
}

namespace {
// The stand-in cmd in place of the system's, recording into a temporary file.
struct StandInCmd {
    // Declared before record and dir, because their initial values are built from its path.
    TempDir t;
    fs::path record = t.path / "cmd.txt", dir = t.path / "Zireded Uroza";
    StandInCmd() {
        fs::create_directories(dir);
        sys::testPrograms().cmd = sys::pathFromText(std::string("Z:") + STANDIN_CMD);
        SetEnvironmentVariableW(L"STANDIN_RECORD", record.wstring().c_str());
    }
    // Both the program override and the variables hold for the whole test process, so they are
    // cleared for later tests. STANDIN_REFUSE is cleared too, although only one test sets it.
    ~StandInCmd() {
        sys::testPrograms().cmd.clear();
        SetEnvironmentVariableW(L"STANDIN_RECORD", nullptr);
        SetEnvironmentVariableW(L"STANDIN_REFUSE", nullptr);
    }
};
}  // namespace

// cmd runs in the system folder, never in the one it deletes, has a console without a
// window, gets the exact line, and counts as waiting until its input ends.
TEST(WindowsDelayedDelete, StartedInTheSystemFolderAndWaitingOnItsInput) {
    using namespace std::chrono_literals;
    StandInCmd s;
    wchar_t before[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, before);
    // The test moves into the doomed folder first. A child inherits the current folder unless told
    // otherwise, and a folder that is some process's current one can't be removed, so the record
    // would show the mistake.
    SetCurrentDirectoryW(s.dir.c_str());
    sys::DelayedDelete d = sys::startDelayedDelete(s.dir);
    // Moved back before the assertion, which could leave the test while it still stood in the
    // folder.
    SetCurrentDirectoryW(before);
    ASSERT_NE(d.process, -1);
    for (int i = 0; i < 200 && !fs::exists(s.record); ++i) Sleep(50);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(slurp(s.record), "console\n" + sys::pathText(system) + "\n" + sys::scheduleDeleteCommand(s.dir));
    EXPECT_TRUE(sys::deleteWaiting(d, 0ms));
    CloseHandle(reinterpret_cast<HANDLE>(d.release));
    EXPECT_FALSE(sys::deleteWaiting(d, 20000ms)) << "its input ends with the holder";
    CloseHandle(reinterpret_cast<HANDLE>(d.process));
}

// A cmd that a policy stops at once, or none that starts: no deletion is under way.
TEST(WindowsDelayedDelete, ACmdThatEndsAtOnceOrNeverStartsIsNoDeletion) {
    StandInCmd s;
    SetEnvironmentVariableW(L"STANDIN_REFUSE", L"1");
    EXPECT_FALSE(sys::scheduleDelete(s.dir));
    EXPECT_TRUE(fs::exists(s.record)) << "it was the stand-in that ran";
    // Now the start itself fails: startDelayedDelete answers with process -1, and scheduleDelete
    // turns that into false.
    sys::testPrograms().cmd = s.t.path / "no-such" / "cmd.exe";
    EXPECT_EQ(sys::startDelayedDelete(s.dir).process, -1);
    EXPECT_FALSE(sys::scheduleDelete(s.dir));
    EXPECT_TRUE(fs::exists(s.dir));
}

namespace {
// The stand-in powershell in place of the system's, recording into a temporary file.
struct StandInPowerShell : ::testing::Test {
    TempDir t;
    fs::path record = t.path / "args.txt";
    StandInPowerShell() {
        sys::testPrograms().powershell = standinPowerShell();
        SetEnvironmentVariableW(L"STANDIN_RECORD", record.wstring().c_str());
    }
    // createShortcuts makes the real start menu folder, so it is removed here along with the
    // overrides. The error code form keeps a failed removal from throwing out of a destructor.
    ~StandInPowerShell() override {
        sys::testPrograms().powershell.clear();
        SetEnvironmentVariableW(L"STANDIN_RECORD", nullptr);
        SetEnvironmentVariableW(L"STANDIN_EXIT", nullptr);
        std::error_code ec;
        fs::remove_all(folders().startDir, ec);
    }
    static fs::path standinPowerShell() {
        return sys::pathFromText(std::string("Z:") + STANDIN_DIR) / "powershell.exe";
    }
    // Splits the record into arguments, one for each newline. An empty argument gives an empty
    // entry, and text after the last newline would be dropped.
    std::vector<std::string> args() {
        std::vector<std::string> out;
        std::string all = slurp(record), line;
        for (char c : all)
            if (c == '\n') out.push_back(std::exchange(line, {}));
            else line += c;
        return out;
    }
};
}  // namespace

TEST_F(StandInPowerShell, ShortcutsAreWrittenByOneHiddenRunWithQuotedPaths) {
    // Both apostrophes a profile name may hold: the ASCII one and U+2019.
    const std::string dir = "C:\\Users\\O\u2019Brien\\AppData\\Local\\O'Neil\\ZirededUroza";
    // The expected path has its opening quote but no closing one, so entry can either add the
    // program's name or close it at once. PowerShell takes U+2019 as a quote as well, so both
    // apostrophes must be doubled.
    const std::string q = "'C:\\Users\\O\u2019\u2019Brien\\AppData\\Local\\O''Neil\\ZirededUroza";
    ASSERT_FALSE(createShortcuts(sys::pathFromText(dir + "\\ZirededUroza.exe")));
    auto a = args();
    // Five fixed arguments and the script. Six in total shows that the script arrived as one
    // piece, not split at its spaces or quotes.
    ASSERT_EQ(a.size(), 6u) << slurp(record);
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 5),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}));
    const std::string& cmd = a[5];
    EXPECT_EQ(cmd.rfind("$w = New-Object -ComObject WScript.Shell;$s = $w.CreateShortcut(", 0), 0u) << cmd;
    std::string desktop = sys::pathText(sys::desktopFolder());
    std::string start = sys::pathText(folders().startDir);
    // An empty folder path would appear in both the expected and the actual script and still
    // match, so it is ruled out first.
    ASSERT_FALSE(desktop.empty());
    ASSERT_FALSE(start.empty());
    EXPECT_TRUE(fs::is_directory(folders().startDir)) << "the menu folder is made before the shortcuts";
    auto entry = [&](const std::string& file, const std::string& args, const std::string& desc) {
        return "$s = $w.CreateShortcut('" + file + "'); $s.TargetPath = " + q + "\\ZirededUroza.exe'; $s.Arguments = '" +
               args + "'; $s.WorkingDirectory = " + q + "'; $s.IconLocation = " + q +
               "\\ZirededUroza.exe,0'; $s.Description = '" + desc + "'; $s.Save();";
    };
    // One script holds all four shortcuts: one on the desktop and three in the menu folder, in
    // this order. Stop and uninstall start the same program and differ in their arguments.
    std::string expected =
        "$w = New-Object -ComObject WScript.Shell;" +
        entry(desktop + "\\Corvane AI Company Sunmere Bible.lnk", "",
              "Corvane AI Company Sunmere Bible: private AI chat on this computer") +
        entry(start + "\\Corvane AI Company Sunmere Bible.lnk", "",
              "Corvane AI Company Sunmere Bible: private AI chat on this computer") +
        entry(start + "\\Stop Corvane AI Company Sunmere Bible.lnk", "--stop",
              "Stop Corvane AI Company Sunmere Bible and free memory") +
        entry(start + "\\Uninstall Corvane AI Company Sunmere Bible.lnk", "--uninstall",
              "Remove Corvane AI Company Sunmere Bible");
    EXPECT_EQ(cmd, expected);
}

TEST_F(StandInPowerShell, AFailedRunGivesItsStatusAndOutput) {
    SetEnvironmentVariableW(L"STANDIN_EXIT", L"3");
    Error e = createShortcuts(sys::pathFromText("C:\\Apps\\ZirededUroza.exe"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "exit status 3 stand-in says no");
    EXPECT_TRUE(fs::exists(record)) << "it was the stand-in that ran";
}


// A powershell.exe found first on the search path (as one lying beside the downloaded program
// would be) is never the one that runs.
TEST_F(StandInPowerShell, NeverFoundThroughTheSearchPath) {
    // Without the override, createShortcuts has to find PowerShell as it would outside the tests.
    sys::testPrograms().powershell.clear();
    // 32767 characters is the longest an environment variable can be on Windows, so the old PATH
    // fits whole.
    wchar_t buf[32767];
    std::wstring oldPath(buf, GetEnvironmentVariableW(L"PATH", buf, 32767));
    std::wstring standin = standinPowerShell().parent_path().wstring();
    for (auto& c : standin)
        if (c == L'/') c = L'\\';
    SetEnvironmentVariableW(L"PATH", (standin + L";" + oldPath).c_str());
    (void)createShortcuts(sys::pathFromText("C:\\Apps\\ZirededUroza.exe"));
    SetEnvironmentVariableW(L"PATH", oldPath.c_str());
    EXPECT_FALSE(fs::exists(record)) << "the stand-in on the search path ran";
}

// Windows won't move a folder that holds an open file (Wine would): that refusal stands in,
// and the file held open is the one named once the tries run out. Let go, it goes whole.
TEST(WindowsAddons, RemoveWithAFileHeldOpenNamesItAndLeavesTheAddon) {
    TempDir t;
    ScriptedConsole con;
    fs::path folder = t.path / "addons" / "psalms";
    spit(folder / "addon.json", R"({"id":"psalms","name":"P","version":"1.0","files":["a.json","b.json","c.json"]})");
    for (const char* f : {"a.json", "b.json", "c.json"}) spit(folder / f, "{}");
    // Sharing is for reading only, so while this handle is open Windows refuses to delete, rename
    // or write the file.
    HANDLE held = CreateFileW((folder / "b.json").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    int tries = 0;
    // Refuses each rename and counts it. It refers to the local tries, so it must be unset before
    // the test ends.
    sys::testFaults().renameFails = [&](const std::string&) {
        ++tries;
        return true;
    };
    Error e = removeAddon(t.path, "psalms");
    // Unset and the handle closed before the checks, so the second removal below meets neither
    // obstacle.
    sys::testFaults().renameFails = nullptr;
    CloseHandle(held);
    EXPECT_EQ(e.message(), "couldn't remove the add-on: " + sys::pathText(folder / "b.json") +
                               " is open in another program (a virus scan, an editor); close it and try again");
    EXPECT_GT(tries, 1) << "tried again";
    // The pauses between tries are counted by the console's test clock.
    EXPECT_GT(con.clock.slept.count(), 0) << "through the clock";
    EXPECT_TRUE(fs::exists(folder / "b.json"));
    // An empty Error means success: the refused removal left the add-on whole enough to be removed
    // normally.
    EXPECT_FALSE(removeAddon(t.path, "psalms"));
    EXPECT_FALSE(fs::exists(folder));
}
