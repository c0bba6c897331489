#pragma once
// The platform layer: every operation that touches the operating system, named for what
// the launcher needs. sys_windows.cpp is the product; sys_posix.cpp is the Linux port.
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"

namespace fs = std::filesystem;

namespace sys {
// Console set-up at the start of a run (UTF-8 output on Windows).
void initConsole();
// The program's arguments without its name, as UTF-8.
std::vector<std::string> commandArgs(int argc, char** argv);
// Raw read from standard input; 0 or less at its end.
long readStdin(char* buf, size_t n);

// Environment variable as UTF-8; empty when unset.
std::string getEnv(const std::string& name);
// The running program's own path with links resolved.
std::optional<fs::path> selfPath();
// Text of a path for the user and for the engine's command line (UTF-8).
std::string pathText(const fs::path& p);
fs::path pathFromText(const std::string& s);
// Two path texts name the same file as the file system compares names: ignoring case the
// way Windows does, exactly on Linux (its file systems tell case apart).
bool samePathText(const std::string& a, const std::string& b);
// The two paths lead to one existing file, however reached (links, junctions, other names).
bool sameFile(const fs::path& a, const fs::path& b);
// Full Unicode lower-casing of one character, as the system knows it.
char32_t lowerRune(char32_t c);

// Starts program detached (own session / process group, no console), working folder its
// own folder, output and errors to log, input from the null device.
Result<int64_t> startDetached(const fs::path& program, const std::vector<std::string>& args,
                              const fs::path& log);
bool processAlive(int64_t pid);

struct ProcessEntry {
    int64_t pid = 0;
    std::string exeName;  // file name of its executable
};
// All processes of the system, in the system's order; false when the snapshot failed.
bool processSnapshot(std::vector<ProcessEntry>& out);

// An opened process: the path test and the termination act on the same process even if
// its id is reused in between.
struct ProcHandle {
    intptr_t h = -1;
    int64_t pid = 0;
    uint64_t started = 0;  // Linux without pidfd: the start time that tells a reused id apart
};
bool openProcess(int64_t pid, ProcHandle& out);
std::optional<std::string> processImagePath(const ProcHandle& p);
bool terminateProcess(const ProcHandle& p, int exitCode);
void closeProcess(ProcHandle& p);

// Hands an address to the user's default browser; does not wait, ignores failure.
void openBrowser(const std::string& url);
// Runs a helper program hidden, waits for it and gives its exit code (-1 when not started).
int runHidden(const std::string& program, const std::vector<std::string>& args);

// One GET with a total time limit; the status code, or -1 when no response arrived.
int httpGetStatus(const std::string& url, int timeoutMs);

struct NetInterface {
    std::string name;  // as the system shows it, e.g. "Wi-Fi"
    bool up = false;
    bool loopback = false;
    std::vector<std::vector<uint8_t>> addrs;  // unicast addresses: 4 or 16 bytes
};
// False when the listing failed.
bool interfaces(std::vector<NetInterface>& out);

// Per-user registry under HKEY_CURRENT_USER (Windows only; elsewhere they fail).
struct RegKey {
    intptr_t h = 0;
    std::string path;
};
// Creates or opens key, with missing keys on the way, for setting values.
Error regCreateKey(const std::string& key, RegKey& out);
// An empty name sets the key's unnamed value.
Error regSetString(const RegKey& k, const std::string& name, const std::string& value);
Error regSetDword(const RegKey& k, const std::string& name, uint32_t value);
void regCloseKey(RegKey& k);
// Deletes a key that has no subkeys.
Error regDeleteKey(const std::string& key);

// ---- Setup: survey, shortcuts, delayed delete (begin) ----
// A registry value as the survey reads it (Linux fills the integer form from sysfs).
struct RegValue {
    enum class Kind { missing, integer, binary, other } kind = Kind::missing;
    uint64_t num = 0;
    std::vector<uint8_t> bytes;
};
struct DisplayAdapter {
    std::string desc;           // "DriverDesc"; empty when missing
    RegValue qwMemorySize;      // "HardwareInformation.qwMemorySize"
    RegValue memorySize;        // "HardwareInformation.MemorySize"
};
// Installed memory in bytes; empty when it can't be read.
std::optional<uint64_t> totalMemory();
// Bytes free for the current user at that folder or volume root.
std::optional<uint64_t> freeSpace(const fs::path& at);
// The name of the file system holding that folder ("NTFS", "exFAT", "FAT32"); empty when unknown.
std::string fileSystemName(const fs::path& at);
// Processor name as the system reports it; empty when unknown.
std::string processorName();
// Display adapters in the order the system lists them.
std::vector<DisplayAdapter> displayAdapters();
#if !defined(_WIN32)
// The same from a sysfs drm folder (tests pass a fixture).
std::vector<DisplayAdapter> drmAdapters(const fs::path& drmRoot);
// True when the shared library can be loaded (libvulkan.so.1 for the engine's variant).
bool libraryPresent(const std::string& name);
#endif
// The current user's desktop and programs (Start menu) folders; empty when unknown.
fs::path desktopFolder();
fs::path programsFolder();
// Runs a program hidden without a console window, waits, and collects its output and
// errors together. Exit code -1 when it could not be started.
struct HiddenRun {
    int code = -1;
    std::string output;
    Error err;
};
HiddenRun runHiddenCollect(const std::string& program, const std::vector<std::string>& args);
// Starts the delayed deletion of a folder without waiting for it. On Windows cmd, started in
// the system folder in a console of its own that has no window, waits until this process has
// ended, then deletes. True only when the deletion is under way: false when its interpreter
// couldn't be started or ended at once (a policy that disables the command prompt).
bool scheduleDelete(const fs::path& dir);
// What the delayed deletion runs (for tests): cmd's exact command line on Windows, the
// program and its arguments on Linux.
#if defined(_WIN32)
std::string scheduleDeleteCommand(const fs::path& dir);
// A started deletion: cmd's process, and the handle whose closing (at the latest, this
// process's end) lets it go. Both -1 when cmd didn't start.
struct DelayedDelete {
    intptr_t process = -1;
    intptr_t release = -1;
};
DelayedDelete startDelayedDelete(const fs::path& dir);
// True while cmd still waits: it is given up to grace to end (cmd refused by policy says so
// and ends at once).
bool deleteWaiting(const DelayedDelete& d, std::chrono::milliseconds grace);
#else
std::vector<std::string> scheduleDeleteCommand(const fs::path& dir);
#endif
#if defined(_WIN32)
// PowerShell by its full path in the system folder, never found through the search path.
fs::path powershellProgram();
// Stand-ins the Windows tests start in place of the system's programs; empty: the real one.
struct TestPrograms {
    fs::path powershell;
    fs::path cmd;
};
TestPrograms& testPrograms();
#endif
// ---- Setup (end) ----

// True when p itself is a symbolic link or (Windows) any other reparse point, a junction
// included; the link is not followed.
bool isLink(const fs::path& p);
// Deletes p with everything below it. A link or junction, p itself or anywhere inside, is
// removed as a link and never followed, so nothing outside p is touched. A missing p is fine.
Error removeTree(const fs::path& p);

// True when the file may be started as a program: its execute permission on Linux (a FAT
// drive mounted showexec drops it, whatever chmod asked); always on Windows.
bool isRunnable(const fs::path& p);

// A file below dir that another program holds open (Windows: one that can't be opened
// alone); none elsewhere, where an open file stops no rename.
std::optional<fs::path> openFileIn(const fs::path& dir);

// Makes a file readable and writable by its owner only (no-op on Windows, where the
// per-user folder already restricts it).
void restrictToOwner(const fs::path& p);

// Switches for tests, to reach paths that only older systems or failing writes take.
struct TestFaults {
    bool noPidfd = false;  // Linux: behave as on kernels without pidfd_open (before 5.3)
    std::function<bool(const std::string& key)> regCreateFails;
    std::function<bool(const std::string& key, const std::string& name)> regSetFails;
    std::function<bool(const std::string& to)> renameFails;  // add-on folder swaps, by target path
    std::optional<uint64_t> freeBytes;  // the free space the survey and a drive's check report, in bytes
    std::string fileSystem;             // the file system a drive's check reports
    bool dropsExecBit = false;          // the drive forgets a program's execute permission (FAT)
    std::string deleteShell;            // Linux: the shell of the delayed deletion, in place of /bin/sh
};
TestFaults& testFaults();
}  // namespace sys

// ---- Fetching and checking files: streamed files, SHA-256, HTTP GET ----
#include <array>
#include <cstdio>
#include <functional>
#include <utility>

namespace sys {
enum class FileMode { read, truncate, append };
// Opens a file for streaming (created for truncate and append); the error names the path.
Result<std::FILE*> openFile(const fs::path& p, FileMode mode);
// Length of an open file after its buffered bytes reached the system; -1 when unknown.
int64_t openFileLength(std::FILE* f);

// An exclusive lock on a file (created if missing), held until the object goes or the
// process ends, however it ends. Two holders conflict even within one process.
class FileLock {
public:
    enum Outcome { held, busy, failed };
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Tries once without waiting; failed: the file can't be opened.
    Outcome tryLock(const fs::path& p);
    // Lets go early, before the object goes.
    void unlock();

private:
    intptr_t h_ = -1;
};

// SHA-256 through the platform's own hash.
struct Sha256 {
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, size_t n);
    std::array<uint8_t, 32> finish();

private:
    void* impl_ = nullptr;
};

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    int connectTimeoutMs = 30000;
    // A transfer that receives nothing for this long fails like a dropped connection.
    int idleTimeoutMs = 60000;
    // One deadline for the whole exchange, name lookup to the body's end; 0: none.
    int totalTimeoutMs = 0;
};
struct HttpHandlers {
    // The final answer's status code and reason phrase (redirects already followed);
    // false ends the transfer without reading the body.
    std::function<bool(int code, const std::string& reason)> status;
    // Each header of the final answer, before status is called.
    std::function<void(const std::string& name, const std::string& value)> header;
    // One piece of the body; false ends the transfer.
    std::function<bool(const char* data, size_t n)> body;
};
// What a request that ran out of its time returns, or wraps (compare with is()).
extern const Error errTimedOut;
// A streamed GET through the system's proxy settings. The error is the transport's; a
// transfer ended by a handler returns no error.
Error httpGet(const HttpRequest& req, const HttpHandlers& on);
}  // namespace sys
// ---- end of fetching and checking files ----
