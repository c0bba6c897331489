/*
 * Gives tests a throwaway folder, temporary environment values, a scripted console and small file
 * and process helpers. The fixtures work by scope: a constructor puts the test state in place and
 * the destructor takes it back, so ScriptedConsole's hooks hold while the object lives. Folder
 * cleanup and makeDirLink share a flag on Windows, because a folder that may hold links needs a
 * different removal from a plain one.
 */
#include "testutil.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "console.h"

#include "sys.h"

#ifndef _WIN32
#include <sys/wait.h>
#else
#include <windows.h>
#endif

TempDir::TempDir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("sunmere-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
}

#if defined(_WIN32)
static bool unixRemove(const fs::path& p);
static bool linksMade = false;
#endif

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away the owner's access to the folder, which would make the removal
    // below fail. The error code keeps a failure from throwing out of a destructor.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
#if defined(_WIN32)
    // The runtime's remove_all goes through junctions (and hangs on Wine's stand-ins): a
    // folder that may hold links is cleared by a walk that never follows one.
    if (linksMade && !unixRemove(path)) (void)sys::removeTree(path);
#endif
    fs::remove_all(path, ec);
}

static void setEnv(const std::string& n, const std::optional<std::string>& v) {
#if defined(_WIN32)
    // On Windows an empty value removes the variable, so an unset one and an empty one come out
    // the same here.
    _putenv_s(n.c_str(), v ? v->c_str() : "");
#else
    if (v) setenv(n.c_str(), v->c_str(), 1);
    else unsetenv(n.c_str());
#endif
}

ScopedEnv::ScopedEnv(const std::string& n, const std::optional<std::string>& value) : name(n) {
    // The value is copied into old before setEnv runs, since changing the environment may
    // invalidate the pointer from getenv. A variable that was unset leaves old empty, and the
    // destructor then unsets it again.
    if (const char* o = std::getenv(n.c_str())) old = o;
    setEnv(n, value);
}

ScopedEnv::~ScopedEnv() { setEnv(name, old); }

ScriptedConsole::ScriptedConsole(std::string stdinText) : input(std::move(stdinText)) {
    console::setOutput([this](std::string_view s) { out += s; });
    // Throwing unwinds the command under test back to the test, which can read the code, where a
    // real exit would end the whole test program.
    console::setExit([](int code) { throw RunEnded{code}; });
    // An input of 10 bytes is handed out as 7, then 3, then 0 on each later call.
    in.reset([this](char* buf, size_t n) -> long {
        // Hand out a few bytes at a time so the reader's buffering is exercised.
        size_t k = std::min<size_t>({n, input.size() - fed, 7});
        input.copy(buf, k, fed);
        fed += k;
        return static_cast<long>(k);
    });
    clk::installFake(clock);
}

ScriptedConsole::~ScriptedConsole() {
    // The output and input callbacks hold this, so they must be unhooked before the members they
    // use are destroyed.
    console::setOutput(nullptr);
    console::setExit(nullptr);
    in.reset(nullptr);
    clk::uninstall();
}

#if defined(_WIN32)
namespace {
// True means the program was started, not that it succeeded or ended within the 30 seconds. cmd is
// taken by value because CreateProcessW needs a command line it may write to.
bool runAndWait(const wchar_t* program, std::wstring cmd) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return false;
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}
}  // namespace

using UnixName = char*(__cdecl*)(const wchar_t*);
static UnixName wineUnixName() {
    return reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

// Wine: the Unix rm, which deletes links as links. False where there is no Unix side.
static bool unixRemove(const fs::path& p) {
    UnixName unixName = wineUnixName();
    char* u = unixName ? unixName(p.c_str()) : nullptr;
    if (!u) return false;
    std::wstring cmd = L"rm -rf \"" + sys::pathFromText(u).wstring() + L"\"";
    // The name came from the process heap and has already been copied into cmd.
    HeapFree(GetProcessHeap(), 0, u);
    std::error_code ec;
    // Waits up to about 5 seconds (1000 times 5 ms) for the path to vanish. symlink_status looks
    // at the path itself, so a link whose target is gone still counts as present.
    if (runAndWait(L"Z:\\bin\\rm", cmd))
        for (int i = 0; i < 1000 && fs::exists(fs::symlink_status(p, ec)); i++) Sleep(5);
    return true;
}

bool makeDirLink(const fs::path& link, const fs::path& target) {
    // Set before the attempt and never cleared, so each TempDir destroyed from here on takes the
    // link-aware removal, even if this link fails.
    linksMade = true;
    UnixName unixName = wineUnixName();
    if (unixName) {
        char* l = unixName(link.c_str());
        char* t = unixName(target.c_str());
        if (l && t) {
            std::wstring cmd = L"ln -s \"" + sys::pathFromText(t).wstring() + L"\" \"" + sys::pathFromText(l).wstring() + L"\"";
            // Wine starts a Unix program with no handle to wait on: watch for the link instead.
            if (runAndWait(L"Z:\\bin\\ln", cmd))
                for (int i = 0; i < 1000 && !sys::isLink(link); i++) Sleep(5);
        }
        if (l) HeapFree(GetProcessHeap(), 0, l);
        if (t) HeapFree(GetProcessHeap(), 0, t);
    } else {
        wchar_t sysDir[MAX_PATH];
        GetSystemDirectoryW(sysDir, MAX_PATH);
        runAndWait((std::wstring(sysDir) + L"\\cmd.exe").c_str(),
                   L"cmd /c mklink /J \"" + link.wstring() + L"\" \"" + target.wstring() + L"\" >nul");
    }
    return sys::isLink(link);
}
#else
bool makeDirLink(const fs::path& link, const fs::path& target) {
    std::error_code ec;
    fs::create_directory_symlink(target, link, ec);
    return !ec && sys::isLink(link);
}
#endif

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void spit(const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << s;
}

#ifndef _WIN32
Ran capture(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    Ran r{-1, {}};
    if (!p) return r;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
    int st = pclose(p);
    // A command ended by a signal has no exit status and reports -1, the same as one that could
    // not be started.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}
#endif

bool runningUnderWine() {
#if defined(_WIN32)
    HMODULE nt = GetModuleHandleW(L"ntdll.dll");
    return nt && GetProcAddress(nt, "wine_get_version") != nullptr;
#else
    return false;
#endif
}
