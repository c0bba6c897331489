// Windows side of the platform layer: the product.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <io.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sys.h"

namespace sys {
namespace {
// The first call only measures, the second converts. Lengths are passed explicitly, so no
// terminator is counted and embedded zeros survive. Empty text returns early because the API
// treats a length of 0 as an error.
std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// The reverse of wide, with the same two calls. Text leaves the Windows calls through here, so the
// rest of the program sees UTF-8.
std::string narrow(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The code is a parameter because registry functions return theirs directly, and because cleanup
// calls can replace the last error.
Error winError(const std::string& what, DWORD code) {
    wchar_t* buf = nullptr;
    // With the allocate flag the system creates the buffer and stores its address through the cast
    // pointer; LocalFree must release it. Inserts such as %1 are left alone, as there are no
    // arguments for them.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    // A code the system has no text for appears as its number.
    std::string msg = buf ? narrow(buf) : "error " + std::to_string(code);
    if (buf) LocalFree(buf);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
    return Error::wrap(what, Error::make(msg));
}

// The usual Windows quoting of one argument for a command line.
std::wstring quoteArg(const std::wstring& a) {
    // Plain words go unquoted. An empty argument must still be quoted, or it would vanish from the
    // command line.
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    for (size_t i = 0;; ++i) {
        // Backslashes are special only in front of a quote, so each run is counted before it is
        // known how to write it.
        size_t slashes = 0;
        while (i < a.size() && a[i] == L'\\') ++i, ++slashes;
        if (i == a.size()) {
            q.append(slashes * 2, L'\\');
            break;
        }
        if (a[i] == L'"') {
            // Each backslash before a quote is doubled and one more escapes the quote: a\"b is
            // written "a\\\"b".
            q.append(slashes * 2 + 1, L'\\');
            q += L'"';
        } else {
            // In front of any other character the backslashes stand for themselves.
            q.append(slashes, L'\\');
            q += a[i];
        }
    }
    return q + L"\"";
}

// The program comes first because the started process takes the first word as its own name.
// Arguments are UTF-8 and become one string that splits back into the same list.
std::wstring commandLine(const std::wstring& program, const std::vector<std::string>& args) {
    std::wstring cmd = quoteArg(program);
    for (const auto& a : args) cmd += L" " + quoteArg(wide(a));
    return cmd;
}

}  // namespace

namespace {
// Globals because an exit handler takes no arguments. Zero means that there was no console page to
// remember, and restoreCodePages then leaves that setting alone.
UINT oldOutputCP, oldInputCP;
void restoreCodePages() {
    if (oldOutputCP) SetConsoleOutputCP(oldOutputCP);
    if (oldInputCP) SetConsoleCP(oldInputCP);
}
}  // namespace

void initConsole() {
    // UTF-8 for our own text; the console window we may share gets its pages back at exit.
    oldOutputCP = GetConsoleOutputCP();
    oldInputCP = GetConsoleCP();
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    std::atexit(restoreCodePages);
}

// The parameters are ignored: they come in the system's code page, which can't hold every
// character. The Unicode command line is split instead.
std::vector<std::string> commandArgs(int, char**) {
    int n = 0;
    LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> out;
    // Starts at 1 to leave out the program's name.
    for (int i = 1; i < n; ++i) out.push_back(narrow(w[i]));
    if (w) LocalFree(w);
    return out;
}

long readStdin(char* buf, size_t n) {
    // A console is read as UTF-16: through the code page, letters beyond ASCII arrive as
    // nothing or as NULs. What doesn't fit this time waits for the next call.
    static std::string pending;
    // GetConsoleMode succeeds only on a console, which is how input from a pipe or file is told
    // apart; that goes to _read at the end.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (pending.empty() && GetConsoleMode(in, &mode)) {
        // The extra place is for the second half of a surrogate pair that the 1024th unit may
        // begin.
        wchar_t w[1025];
        DWORD got = 0;
        // A failed or empty read is reported as the end of input.
        if (!ReadConsoleW(in, w, 1024, &got, nullptr) || got == 0) return 0;
        if (w[0] == 0x1a) return 0;  // Ctrl+Z: the end of input, as before
        // A surrogate pair split at the buffer's end: its second half is read at once.
        DWORD more = 0;
        if (got == 1024 && IS_HIGH_SURROGATE(w[got - 1]) && ReadConsoleW(in, w + got, 1, &more, nullptr)) got += more;
        // One UTF-16 unit can become three bytes of UTF-8, so the result may be larger than the
        // caller's buffer.
        pending = narrow(std::wstring(w, got));
    }
    if (!pending.empty()) {
        // With room for 10 bytes and 25 waiting, three calls return 10, 10 and 5. A character may
        // be split between two calls, so the caller must join the bytes before decoding them.
        size_t k = std::min(n, pending.size());
        std::memcpy(buf, pending.data(), k);
        pending.erase(0, k);
        return static_cast<long>(k);
    }
    return static_cast<long>(_read(0, buf, static_cast<unsigned>(n)));
}

std::string getEnv(const std::string& name) {
    std::wstring w = wide(name);
    // This length counts the terminator and the second one doesn't: for "abc" they are 4 and 3.
    // The last resize removes the difference.
    DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring v(n, L'\0');
    n = GetEnvironmentVariableW(w.c_str(), v.data(), n);
    v.resize(n);
    return narrow(v);
}

std::optional<fs::path> selfPath() {
    // Room for the longest path Windows allows; a result that fills the buffer was cut off and is
    // refused.
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 || n >= buf.size()) return std::nullopt;
    buf.resize(n);
    std::error_code ec;
    // Links are resolved where possible; if that fails, the path as reported by the system is
    // still usable.
    fs::path p = fs::canonical(fs::path(buf), ec);
    if (ec) return fs::path(buf);
    return p;
}

// Both conversions name UTF-8 explicitly, because the path class's own narrow strings use the
// system's code page.
std::string pathText(const fs::path& p) { return narrow(p.wstring()); }
fs::path pathFromText(const std::string& s) { return fs::path(wide(s)); }

bool samePathText(const std::string& a, const std::string& b) {
    // The comparison the file system itself makes for names: ordinal, ignoring case.
    std::wstring x = wide(a), y = wide(b);
    // Only the text is compared, so a forward slash and a backslash differ, and so do a long and a
    // short name of one file. sameFile handles those.
    return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
           CSTR_EQUAL;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    // Fills info for one path. Full sharing lets the open succeed while others read, write or
    // delete the file.
    auto identity = [](const fs::path& p, BY_HANDLE_FILE_INFORMATION& info) {
        // Only attributes are read; the backup flag opens folders as well.
        HANDLE h = CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        bool ok = GetFileInformationByHandle(h, &info) != FALSE;
        CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    // The volume's serial number with the two halves of the file index identifies a file, whatever
    // path led to it. If either path can't be opened the answer is false.
    return identity(a, x) && identity(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

char32_t lowerRune(char32_t c) {
    wchar_t in[2], out[4];
    int n = 1;
    // Characters above 0xFFFF take two units: U+10400 becomes D801 DC00.
    if (c >= 0x10000) {
        in[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        in[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3ff));
        n = 2;
    } else {
        in[0] = static_cast<wchar_t>(c);
    }
    // The invariant locale keeps the user's language from changing the result, as Turkish rules
    // for "I" would.
    int m = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, in, n, out, 4, nullptr, nullptr, 0);
    if (m == 1 && (out[0] < 0xD800 || out[0] > 0xDFFF)) return out[0];
    // Joins a pair again: D801 DC28 gives 0x10000 + (1 << 10) + 0x28, which is U+10428.
    if (m == 2 && out[0] >= 0xD800 && out[0] <= 0xDBFF)
        return 0x10000 + ((static_cast<char32_t>(out[0]) - 0xD800) << 10) + (out[1] - 0xDC00);
    // Reached when the mapping failed or gave something other than one whole character; the input
    // is then returned unchanged.
    return c;
}

// Returns the new process id, or 0 with an error. The process runs in the program's own folder,
// with its output in the log and no input, and nothing here waits for it.
Result<int64_t> startDetached(const fs::path& program, const std::vector<std::string>& args, const fs::path& log) {
    // Makes the handles opened with it inheritable, which they must be for the new process to use
    // them as its standard handles.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // Sharing lets others read the log while the process writes it. An existing log is emptied.
    HANDLE logH = CreateFileW(log.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (logH == INVALID_HANDLE_VALUE) return {0, winError("open " + pathText(log), GetLastError())};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

    // Only the log and NUL handles reach the engine: an inherited pipe of whoever started
    // us would otherwise stay open for the engine's whole life.
    HANDLE inherit[2] = {logH, nul};
    // If NUL could not be opened it is left out of the list, because an invalid handle there would
    // make the start fail.
    DWORD nInherit = nul != INVALID_HANDLE_VALUE ? 2 : 1;
    SIZE_T attrSize = 0;
    // This call is expected to fail; its purpose is to store the needed size in attrSize.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::vector<unsigned char> attrBuf(attrSize);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    // The list stores a pointer to inherit, so that array must stay alive until CreateProcessW has
    // run.
    bool haveList = InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                              nInherit * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    // The size tells the system which structure it gets, so it must agree with the extended flag
    // set further down. Without a list the plain form is used.
    si.StartupInfo.cb = haveList ? sizeof si : sizeof si.StartupInfo;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = logH;
    si.StartupInfo.hStdError = logH;
    if (haveList) si.lpAttributeList = attrs;
    PROCESS_INFORMATION pi{};
    // Kept in a variable of its own because CreateProcessW may write into the command line it is
    // given.
    std::wstring cmd = commandLine(program.wstring(), args);
    std::wstring dir = program.parent_path().wstring();
    DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW;  // 0x08000208
    if (haveList) flags |= EXTENDED_STARTUPINFO_PRESENT;
    // The program is given separately as a path, so no search takes place. Inheritance must be on
    // for the handle list to work.
    BOOL ok = CreateProcessW(program.wstring().c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    // Read before the cleanup calls, which can replace it.
    DWORD err = GetLastError();
    if (haveList) DeleteProcThreadAttributeList(attrs);
    // The new process has its own copies by now, so closing ours doesn't cut off its log.
    CloseHandle(logH);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) return {0, winError("start " + pathText(program), err)};
    // Closing these handles doesn't end the process; only its id is kept.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {static_cast<int64_t>(pi.dwProcessId), {}};
}

// An ended process can stay openable while someone holds a handle to it, so the exit code is
// checked as well. A process that can't be opened counts as not alive.
bool processAlive(int64_t pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    DWORD code = 0;
    bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
}

bool processSnapshot(std::vector<ProcessEntry>& out) {
    out.clear();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W e{};
    // The size must be set before the first call, which fails without it.
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        out.push_back({static_cast<int64_t>(e.th32ProcessID), narrow(e.szExeFile)});
    CloseHandle(snap);
    return true;
}

bool openProcess(int64_t pid, ProcHandle& out) {
    // Both rights are requested at once, since processImagePath and terminateProcess use the same
    // handle. While it is open Windows doesn't reuse the id, so no start time is needed as on
    // Linux.
    HANDLE h = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    out.h = reinterpret_cast<intptr_t>(h);
    out.pid = pid;
    return true;
}

std::optional<std::string> processImagePath(const ProcHandle& p) {
    std::wstring buf(32768, L'\0');
    // The count goes in as the buffer's size and comes back as the length of the path, which the
    // resize then uses.
    DWORD n = static_cast<DWORD>(buf.size());
    if (!QueryFullProcessImageNameW(reinterpret_cast<HANDLE>(p.h), 0, buf.data(), &n)) return std::nullopt;
    buf.resize(n);
    return narrow(buf);
}

// exitCode becomes the exit code that others see for the process. The call can return before the
// process is fully gone.
bool terminateProcess(const ProcHandle& p, int exitCode) {
    return TerminateProcess(reinterpret_cast<HANDLE>(p.h), static_cast<UINT>(exitCode)) != 0;
}

void closeProcess(ProcHandle& p) {
    if (p.h != -1) CloseHandle(reinterpret_cast<HANDLE>(p.h));
    // Marks the handle as closed, so a second call can't close a number that the system has since
    // given to something else.
    p.h = -1;
}

void openBrowser(const std::string& url) {
    std::wstring sysdir(MAX_PATH, L'\0');
    // The full path of the system folder is used, so no program of the same name elsewhere on the
    // search path is started.
    UINT n = GetSystemDirectoryW(sysdir.data(), MAX_PATH);
    sysdir.resize(n);
    std::wstring program = sysdir + L"\\rundll32.exe";
    // The address is quoted as one argument. The first argument has no spaces or quotes, so it
    // stays bare.
    std::wstring cmd = commandLine(program, {"url.dll,FileProtocolHandler", url});
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

// Blocks, with no time limit, until the program ends. Returns its exit code, or -1 when it could
// not be started.
int runHidden(const std::string& program, const std::vector<std::string>& args) {
    std::wstring cmd = commandLine(wide(program), args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    // With no separate program path Windows takes the first word of the command line and searches
    // for it, so a bare name works.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

// Any failure, from an address that can't be parsed to a timeout, gives -1; an answer of any kind
// gives its status code.
int httpGetStatus(const std::string& url, int timeoutMs) {
    std::wstring w = wide(url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // The parser copies the parts into these buffers, so a host or path that doesn't fit makes it
    // fail.
    wchar_t host[256], path[2048];
    uc.lpszHostName = host;
    uc.dwHostNameLength = 256;
    uc.lpszUrlPath = path;
    uc.dwUrlPathLength = 2048;
    if (!WinHttpCrackUrl(w.c_str(), 0, 0, &uc)) return -1;
    HINTERNET s = WinHttpOpen(L"RezudezARCompany-ZirededUroza-Setup/1.4.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!s) return -1;
    // One limit for the whole request: each phase gets only what is left of it.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    auto left = [deadline]() -> int {
        ULONGLONG now = GetTickCount64();
        // Gives 1, not 0, once the time is up, because WinHTTP takes 0 as no limit at all.
        return now >= deadline ? 1 : static_cast<int>(deadline - now);
    };
    // Name lookup, connecting, sending and receiving each start with the full time; the limits are
    // cut to what remains once the request has been sent.
    WinHttpSetTimeouts(s, timeoutMs, timeoutMs, timeoutMs, timeoutMs);
    int status = -1;
    HINTERNET c = WinHttpConnect(s, host, uc.nPort, 0);
    HINTERNET r = c ? WinHttpOpenRequest(c, L"GET", path, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
                    : nullptr;
    // Each step runs only if the one before succeeded, so status keeps its -1 after any failure.
    if (r && WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
        WinHttpSetTimeouts(r, left(), left(), left(), left()) && WinHttpReceiveResponse(r, nullptr)) {
        DWORD code = 0, size = sizeof code;
        if (WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                                &code, &size, WINHTTP_NO_HEADER_INDEX))
            status = static_cast<int>(code);
    }
    // The request belongs to the connection and the connection to the session, so they are closed
    // from the inside out.
    if (r) WinHttpCloseHandle(r);
    if (c) WinHttpCloseHandle(c);
    WinHttpCloseHandle(s);
    return status;
}

bool interfaces(std::vector<NetInterface>& out) {
    out.clear();
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buf;
    ULONG rc;
    // When the buffer is too small the call puts the needed size in size, and the next pass uses
    // it. The list can grow in between, hence more than one repeat, but not without end.
    for (int tries = 0; tries < 3; ++tries) {
        buf.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
        if (rc != ERROR_BUFFER_OVERFLOW) break;
    }
    if (rc != NO_ERROR) return false;
    // The entries and all they point to lie inside buf, so it must not be resized or freed during
    // the walk.
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
        NetInterface n;
        n.name = narrow(a->FriendlyName ? a->FriendlyName : L"");
        n.up = a->OperStatus == IfOperStatusUp;
        // Each adapter appears once with all its addresses, so no merging by name is needed here.
        n.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            sockaddr* sa = u->Address.lpSockaddr;
            if (!sa) continue;
            if (sa->sa_family == AF_INET) {
                // Bytes in network order, 4 for IPv4 and 16 for IPv6, the same form as on Linux.
                auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(sa)->sin_addr);
                n.addrs.emplace_back(b, b + 4);
            } else if (sa->sa_family == AF_INET6) {
                auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in6*>(sa)->sin6_addr);
                n.addrs.emplace_back(b, b + 16);
            }
        }
        out.push_back(n);
    }
    return true;
}

// Opens the key under the current user, creating it and any missing parents. On success the caller
// must call regCloseKey.
Error regCreateKey(const std::string& key, RegKey& out) {
    // Done before anything can fail, so after an error the handle is 0 and the path is still there
    // for later messages.
    out = {0, key};
    if (testFaults().regCreateFails && testFaults().regCreateFails(key))
        return Error::make("cannot open registry key " + key);
    HKEY h = nullptr;
    // Only the right to set values is asked for; this handle can't be used to read.
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr);
    // Registry functions return their error code directly, so GetLastError is not consulted.
    if (rc != ERROR_SUCCESS) return winError("open " + key, static_cast<DWORD>(rc));
    out.h = reinterpret_cast<intptr_t>(h);
    return {};
}

namespace {
Error setValue(const RegKey& k, const std::string& name, DWORD type, const BYTE* data, DWORD size) {
    // Lets a caller go on after a failed regCreateKey: each set then returns an error that names
    // the key.
    if (!k.h) return Error::make("registry key " + k.path + " is not open");
    if (testFaults().regSetFails && testFaults().regSetFails(k.path, name))
        return Error::make("set " + k.path + "\\" + name + ": refused");
    std::wstring n = wide(name);
    // An empty name stands for the key's default value, which the API takes as a null name.
    LONG rc = RegSetValueExW(reinterpret_cast<HKEY>(k.h), name.empty() ? nullptr : n.c_str(), 0, type, data, size);
    return rc == ERROR_SUCCESS ? Error() : winError("set " + k.path + "\\" + name, static_cast<DWORD>(rc));
}
}  // namespace

Error regSetString(const RegKey& k, const std::string& name, const std::string& value) {
    std::wstring v = wide(value);
    // The size is in bytes and includes the terminator: "ab" gives (2 + 1) * 2 = 6.
    return setValue(k, name, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                    static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
}

Error regSetDword(const RegKey& k, const std::string& name, uint32_t value) {
    DWORD v = value;
    return setValue(k, name, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// Storing 0 makes a second call harmless and makes later sets report a key that isn't open.
void regCloseKey(RegKey& k) {
    if (k.h) RegCloseKey(reinterpret_cast<HKEY>(k.h));
    k.h = 0;
}

// Removes only a key without subkeys, so nested keys must be deleted from the innermost outwards.
// A key that doesn't exist gives an error as well.
Error regDeleteKey(const std::string& key) {
    LONG rc = RegDeleteKeyW(HKEY_CURRENT_USER, wide(key).c_str());
    return rc == ERROR_SUCCESS ? Error() : winError("delete " + key, static_cast<DWORD>(rc));
}

// ---- Setup: survey, shortcuts, delayed delete ----
namespace {
// displayAdapters treats the subkeys of this key as adapters, one each.
const wchar_t* kDisplayClass = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

// A value that is missing or can't be read returns the RegValue as first constructed. Otherwise
// the kind tells the caller whether num or bytes holds the content.
RegValue readValue(HKEY h, const wchar_t* name) {
    RegValue v;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(h, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return v;
    std::vector<uint8_t> data(size);
    // The second call fetches the data; if the value grew in between, it fails and the value
    // counts as unreadable.
    if (RegQueryValueExW(h, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return v;
    data.resize(size);
    if (type == REG_DWORD && size >= 4) {
        v.kind = RegValue::Kind::integer;
        // The lowest byte comes first: 00 00 00 80 becomes 0x80000000. The casts keep the shift by
        // 24 out of the sign bit of an int.
        v.num = static_cast<uint64_t>(data[0]) | static_cast<uint64_t>(data[1]) << 8 |
                static_cast<uint64_t>(data[2]) << 16 | static_cast<uint64_t>(data[3]) << 24;
    } else if (type == REG_QWORD && size >= 8) {
        v.kind = RegValue::Kind::integer;
        // Starts at the highest byte, so each shift makes room for the next lower one.
        for (int i = 7; i >= 0; --i) v.num = v.num << 8 | data[static_cast<size_t>(i)];
    } else if (type == REG_BINARY) {
        v.kind = RegValue::Kind::binary;
        // Raw bytes are passed on, and their meaning is left to the caller.
        v.bytes = std::move(data);
    } else {
        v.kind = RegValue::Kind::other;
    }
    return v;
}

std::optional<std::wstring> readString(HKEY h, const wchar_t* name) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(h, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // One unit more than needed, because a stored string doesn't have to end in a zero.
    std::wstring w(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(w.size() * sizeof(wchar_t));
    if (RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(w.data()), &got) != ERROR_SUCCESS)
        return std::nullopt;
    // The count is in bytes and now holds what was really read. Stored terminators are removed
    // after it, so "ab" with its zero, 6 bytes, ends as two units.
    w.resize(got / sizeof(wchar_t));
    while (!w.empty() && w.back() == L'\0') w.pop_back();
    return w;
}

fs::path knownFolder(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    fs::path out;
    // The system allocates the string, and it has to be released even when the call fails. A
    // folder that isn't available gives an empty path.
    if (SHGetKnownFolderPath(id, 0, nullptr, &p) == S_OK && p) out = fs::path(p);
    if (p) CoTaskMemFree(p);
    return out;
}

std::wstring systemDir() {
    std::wstring d(MAX_PATH, L'\0');
    UINT n = GetSystemDirectoryW(d.data(), MAX_PATH);
    // The returned length leaves out the terminator, so the text is cut exactly at its end.
    d.resize(n);
    return d;
}
}  // namespace

std::optional<uint64_t> totalMemory() {
    // kernel32 from the system folder only, never from beside the program.
    struct memStatusEx {
        // The order and sizes must match the structure that GlobalMemoryStatusEx fills: two 4-byte
        // and seven 8-byte fields, 8 + 56 = 64 bytes.
        DWORD Length;
        DWORD MemoryLoad;
        DWORDLONG TotalPhys, AvailPhys, TotalPageFile, AvailPageFile, TotalVirtual, AvailVirtual, AvailExtendedVirtual;
    };
    HMODULE k = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!k) return std::nullopt;
    using Fn = BOOL(WINAPI*)(memStatusEx*);
    // The function is looked up by name; if it isn't found, the result stays nullopt.
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(k, "GlobalMemoryStatusEx")));
    std::optional<uint64_t> out;
    memStatusEx m{};
    // The function checks this size and fails if it isn't set.
    m.Length = 64;
    if (fn && fn(&m)) out = m.TotalPhys;
    FreeLibrary(k);
    return out;
}

std::optional<uint64_t> freeSpace(const fs::path& at) {
    ULARGE_INTEGER avail{}, total{}, freeAll{};
    if (!GetDiskFreeSpaceExW(at.wstring().c_str(), &avail, &total, &freeAll)) return std::nullopt;
    // This is what the calling user may still write, which a quota can make smaller than the free
    // space of the whole volume.
    return avail.QuadPart;
}

std::string fileSystemName(const fs::path& at) {
    wchar_t root[MAX_PATH + 1] = {};
    // The volume query accepts only the root of a volume, so C:\Games\x is first reduced to C:\.
    if (!GetVolumePathNameW(at.wstring().c_str(), root, MAX_PATH + 1)) return "";
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) return "";
    return narrow(name);
}

std::string processorName() {
    HKEY h;
    // Subkey 0 describes the first logical processor, which stands for all of them here.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ, &h) !=
        ERROR_SUCCESS)
        return "";
    auto s = readString(h, L"ProcessorNameString");
    RegCloseKey(h);
    return s ? narrow(*s) : "";
}

std::vector<DisplayAdapter> displayAdapters() {
    std::vector<DisplayAdapter> out;
    HKEY cls;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDisplayClass, 0, KEY_ENUMERATE_SUB_KEYS, &cls) != ERROR_SUCCESS) return out;
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Holds the buffer size on the way in and the name's length on the way out, so it has to
        // be set again for each entry.
        DWORD n = 256;
        // A list read only in part is used as far as it goes.
        if (RegEnumKeyExW(cls, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, n);
    }
    RegCloseKey(cls);
    for (const auto& n : names) {
        HKEY h;
        std::wstring path = std::wstring(kDisplayClass) + L"\\" + n;
        // A subkey that may not be opened is skipped, and the remaining adapters are still listed.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) continue;
        DisplayAdapter a;
        if (auto d = readString(h, L"DriverDesc")) a.desc = narrow(*d);
        // Both memory values are stored as found, missing ones included; choosing between them is
        // left to the caller.
        a.qwMemorySize = readValue(h, L"HardwareInformation.qwMemorySize");
        a.memorySize = readValue(h, L"HardwareInformation.MemorySize");
        RegCloseKey(h);
        out.push_back(std::move(a));
    }
    return out;
}

// Asking the system also finds folders that the user or an administrator has moved.
fs::path desktopFolder() { return knownFolder(FOLDERID_Desktop); }
fs::path programsFolder() { return knownFolder(FOLDERID_Programs); }

// Runs the program to its end and collects output and errors as one text. When it can't be
// started, err is set and code keeps its initial value; when it fails, the output is kept beside
// the error.
HiddenRun runHiddenCollect(const std::string& program, const std::vector<std::string>& args) {
    HiddenRun r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &sa, 0)) {
        r.err = winError("pipe", GetLastError());
        return r;
    }
    // The pipe was created with both ends inheritable, but the child needs only the writing one.
    SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = nul;
    si.hStdOutput = wr;
    si.hStdError = wr;
    PROCESS_INFORMATION pi{};
    std::wstring app = wide(program), cmd = commandLine(app, args);
    // A full path is started as that file, with no search.
    BOOL ok = CreateProcessW(fs::path(app).is_absolute() ? app.c_str() : nullptr, cmd.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    // Taken before the handles are closed, since that can replace the last error.
    DWORD startErr = GetLastError();
    // Our copy of the writing end must go, or the read loop would wait for ever after the child
    // has ended.
    CloseHandle(wr);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
        CloseHandle(rd);
        r.err = winError("start " + program, startErr);
        return r;
    }
    char buf[4096];
    DWORD n;
    while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) r.output.append(buf, n);
    CloseHandle(rd);
    // Waiting comes after reading: a child with more output than the pipe holds would otherwise
    // never finish.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Codes above 0x7fffffff turn negative here, while the message keeps them unsigned: 0xC0000005
    // is -1073741819 in code and 3221225477 in the text.
    r.code = static_cast<int>(code);
    if (code != 0) r.err = Error::make("exit status " + std::to_string(code));
    return r;
}

std::string scheduleDeleteCommand(const fs::path& dir) {
    // set /p returns when its input ends: when the uninstalling process, the only holder of
    // the pipe's other end, has ended. rmdir is then tried a few times about two seconds apart,
    // as the program's own file can stay locked a moment longer, or a scanner holds one. The
    // passes are written out: cmd parsers disagree on "&", "if exist" and blocks inside a loop.
    // /d: no AutoRun command of the registry runs first.
    const std::string q = "\"" + pathText(dir) + "\"";
    std::string line = "cmd /d /c set /p x=";
    // Ten attempts with nine pauses between them. Three pings are sent about a second apart, which
    // makes each pause about two seconds and all of them about eighteen.
    for (int pass = 0; pass < 10; ++pass) {
        if (pass) line += " & ping -n 3 127.0.0.1 >nul";
        // Once the folder is gone the remaining attempts find nothing, and their error text is
        // thrown away.
        line += " & rmdir /s /q " + q + " 2>nul";
    }
    return line;
}

// Returns the waiting process and the writing end of its input pipe. The caller owns both, and
// closing the writing end is what starts the deletion. On failure an empty DelayedDelete is
// returned, with no handle left open.
DelayedDelete startDelayedDelete(const fs::path& dir) {
    // The program itself is taken from the system folder, never from the search path.
    std::wstring program = testPrograms().cmd.empty() ? systemDir() + L"\\cmd.exe" : testPrograms().cmd.wstring();
    std::wstring cmd = wide(scheduleDeleteCommand(dir));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!CreatePipe(&rd, &wr, &inherit, 0)) return {};
    // Only the reading end goes to cmd; the writing end stays ours alone.
    SetHandleInformation(wr, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE handles[2] = {rd, nul};
    SIZE_T size = 0;
    // Fails by design and stores the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attrs(size);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
    // Limits what cmd inherits to its input and NUL, so it doesn't keep other inheritable handles
    // of this process open. The handles array must stay alive until the process is created.
    bool listed = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                  UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                            nul == INVALID_HANDLE_VALUE ? sizeof(HANDLE) : sizeof handles, nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = rd;
    // Whatever the commands print is discarded.
    si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = nul == INVALID_HANDLE_VALUE ? nullptr : nul;
    si.lpAttributeList = listed ? list : nullptr;
    PROCESS_INFORMATION pi{};
    // A console without a window, in the system folder: a folder that is some process's
    // current directory can't be removed.
    std::wstring at = systemDir();
    BOOL ok = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                             nullptr, at.c_str(), &si.StartupInfo, &pi);
    if (listed) DeleteProcThreadAttributeList(list);
    // cmd has its own copy of the reading end; ours is of no further use.
    CloseHandle(rd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!ok) {
        // There is no process to release, so the writing end is closed here and not handed out.
        CloseHandle(wr);
        return {};
    }
    CloseHandle(pi.hThread);
    return {reinterpret_cast<intptr_t>(pi.hProcess), reinterpret_cast<intptr_t>(wr)};
}

// True when cmd is still running after the grace time, which means that it is waiting on its
// input. If it has already ended, it can't carry out the deletion later.
bool deleteWaiting(const DelayedDelete& d, std::chrono::milliseconds grace) {
    if (d.process == -1) return false;
    return WaitForSingleObject(reinterpret_cast<HANDLE>(d.process), static_cast<DWORD>(grace.count())) == WAIT_TIMEOUT;
}

// A successful call takes the full second, because the answer is given only after cmd has been
// seen still waiting.
bool scheduleDelete(const fs::path& dir) {
    // Both handles are left open on purpose: the system closes them as this process ends,
    // and the closing of the writing end is what lets the deletion go.
    return deleteWaiting(startDelayedDelete(dir), std::chrono::milliseconds(1000));
}

fs::path powershellProgram() {
    if (!testPrograms().powershell.empty()) return testPrograms().powershell;
    // The folder is called v1.0 whatever the version of Windows PowerShell in it.
    return fs::path(systemDir()) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
}

// One shared object handed out by reference; an empty entry means that the real program in the
// system folder is used.
TestPrograms& testPrograms() {
    static TestPrograms p;
    return p;
}

// Junctions and symbolic links are both reparse points, and the attributes are those of the link
// itself. A path that doesn't exist is not a link.
bool isLink(const fs::path& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {
// The runtime's remove_all follows junctions (its symlink_status doesn't see them), so trees
// are walked here: a reparse point is removed as itself, its target never listed.
Error removeEntry(const fs::path& p, DWORD attrs) {
    // Windows refuses to delete a read-only file, so the mark is removed first.
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    const bool dir = attrs & FILE_ATTRIBUTE_DIRECTORY;
    // Only the first error is kept, but the walk goes on, so that as much as possible is removed.
    Error first;
    // A reparse point skips this block and is removed below like an empty folder or a file, which
    // leaves its target untouched.
    if (dir && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileExW((p / L"*").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring n = fd.cFileName;
                // These two stand for the folder itself and its parent; following them would leave
                // the tree or never end.
                if (n == L"." || n == L"..") continue;
                // The listing already gives the attributes, so they are passed down without
                // another query.
                Error e = removeEntry(p / n, fd.dwFileAttributes);
                if (e && !first) first = e;
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        // A folder with something left in it can't be removed; trying would only hide the real
        // cause behind "not empty".
        if (first) return first;
    }
    // The kind of entry decides the call: a link to a folder needs RemoveDirectoryW, a link to a
    // file DeleteFileW.
    if (!(dir ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str()))) return winError("remove " + pathText(p), GetLastError());
    return {};
}
}  // namespace

Error removeTree(const fs::path& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        // A path that is already gone counts as removed, as it does on Linux.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
        return winError("remove " + pathText(p), code);
    }
    return removeEntry(p, a);
}

// The file keeps the permissions it has from its folder.
void restrictToOwner(const fs::path&) {}

// Windows has no execute permission bit like the one tested on Linux, so the answer is true even
// for a path that doesn't exist.
bool isRunnable(const fs::path&) { return true; }

// Returns the first file in the tree that another handle keeps in use, or nullopt. The answer
// holds only for the moment of the check, as a file can be opened right afterwards.
std::optional<fs::path> openFileIn(const fs::path& dir) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Links are neither tested nor entered, so files outside dir don't count.
        if (isLink(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        // Opening with no sharing fails if the file is already open in a way that conflicts. Only
        // that error counts; one such as denied access says nothing about use.
        HANDLE h = CreateFileW(it->path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        else if (GetLastError() == ERROR_SHARING_VIOLATION) return it->path();
    }
    return std::nullopt;
}

// As on Linux, one object created on first use; here the registry functions consult it.
TestFaults& testFaults() {
    static TestFaults f;
    return f;
}
}  // namespace sys

// ---- Fetching and checking files: streamed files, SHA-256, HTTP GET ----
#include <bcrypt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sys {
// The wide form of fopen is used so that any file name can be opened. The modes are the same as on
// Linux, and the caller closes the stream.
Result<std::FILE*> openFile(const fs::path& p, FileMode mode) {
    const wchar_t* m = mode == FileMode::read ? L"rb" : mode == FileMode::truncate ? L"wb" : L"ab";
    std::FILE* f = _wfopen(p.c_str(), m);
    if (!f) return {nullptr, Error::wrap("open " + pathText(p), Error::make(std::strerror(errno)))};
    return {f, {}};
}

FileLock::~FileLock() {
    if (h_ != -1) CloseHandle(reinterpret_cast<HANDLE>(h_));
}

FileLock::Outcome FileLock::tryLock(const fs::path& p) {
    if (h_ != -1) return held;
    // Everything is shared, so a second program can open the file too and learn from the lock
    // itself that it is busy. The file is created if it is missing.
    HANDLE f = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return failed;
    OVERLAPPED ov{};
    // One byte at offset 0 is locked without waiting. The range may lie beyond the end, so an
    // empty file works.
    if (!LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
        // The last error is read before CloseHandle can change it; it separates a lock held
        // elsewhere from a real failure.
        bool taken = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(f);
        return taken ? busy : failed;
    }
    h_ = reinterpret_cast<intptr_t>(f);
    return held;
}

// Closing the handle gives up the lock, and the object can then lock again. The file stays on
// disk.
void FileLock::unlock() {
    if (h_ != -1) CloseHandle(reinterpret_cast<HANDLE>(h_));
    h_ = -1;
}

int64_t openFileLength(std::FILE* f) {
    // The 64-bit form is needed for files of 2 GB and more. The flush brings buffered bytes into
    // the count.
    struct _stat64 st{};
    if (std::fflush(f) != 0 || _fstat64(_fileno(f), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

namespace {
// Stands behind the class's untyped impl_ pointer. A null hash means that setting up failed, and
// each method checks it before use.
struct HashState {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};
}  // namespace

Sha256::Sha256() {
    auto* s = new HashState;
    if (BCryptOpenAlgorithmProvider(&s->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0)
        BCryptCreateHash(s->alg, &s->hash, nullptr, 0, nullptr, 0, 0);
    impl_ = s;
}
Sha256::~Sha256() {
    auto* s = static_cast<HashState*>(impl_);
    // The hash object belongs to the provider, so it is destroyed first.
    if (s->hash) BCryptDestroyHash(s->hash);
    if (s->alg) BCryptCloseAlgorithmProvider(s->alg, 0);
    delete s;
}
void Sha256::update(const void* data, size_t n) {
    auto* s = static_cast<HashState*>(impl_);
    auto* p = static_cast<const unsigned char*>(data);
    while (n > 0 && s->hash) {
        // The API takes a 32-bit length, so large input goes in pieces of at most 0x40000000
        // bytes: 2.5 GiB is fed as 1, 1 and 0.5 GiB.
        ULONG k = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
        BCryptHashData(s->hash, const_cast<PUCHAR>(p), k, 0);
        p += k;
        n -= k;
    }
}
std::array<uint8_t, 32> Sha256::finish() {
    std::array<uint8_t, 32> out{};
    auto* s = static_cast<HashState*>(impl_);
    // Ends the calculation; the hash object accepts no more data after it, so finish is called
    // once.
    if (s->hash) BCryptFinishHash(s->hash, out.data(), 32, 0);
    return out;
}

const Error errTimedOut = Error::make("the operation timed out");

namespace {
// Gives WinHTTP's codes a text of their own, as the general system message table that winError
// uses doesn't contain them. Timeouts return the shared errTimedOut, so both kinds look the same
// to a caller.
Error httpError(DWORD code) {
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine's WinHTTP passes on from its socket
        return errTimedOut;
    case ERROR_WINHTTP_CANNOT_CONNECT: return Error::make("could not connect to the server");
    case ERROR_WINHTTP_CONNECTION_ERROR: return Error::make("the connection to the server was reset");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return Error::make("the server name could not be resolved");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return Error::make("the server sent an invalid response");
    case ERROR_WINHTTP_REDIRECT_FAILED: return Error::make("a redirect could not be followed");
    case ERROR_WINHTTP_SECURE_FAILURE: return Error::make("the secure connection could not be made");
    default: return Error::make("HTTP error " + std::to_string(code));
    }
}

// Closes whatever was opened on each way out of httpGet, with the request before its connection
// and the session last.
struct Handles {
    HINTERNET s = nullptr, c = nullptr, r = nullptr;
    ~Handles() {
        if (r) WinHttpCloseHandle(r);
        if (c) WinHttpCloseHandle(c);
        if (s) WinHttpCloseHandle(s);
    }
};

// The session honours the proxy the system sets; before Windows 8.1 the user's settings
// are read by hand.
HINTERNET openSession(const std::wstring& agent) {
    // Systems that don't know this access type return null, and the attempts below follow.
    HINTERNET s = WinHttpOpen(agent.c_str(), 4 /* WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY */, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (s) return s;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (WinHttpGetIEProxyConfigForCurrentUser(&ie) && ie.lpszProxy)
        s = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, ie.lpszProxy,
                        ie.lpszProxyBypass ? ie.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, 0);
    // The system allocates these strings for the caller, so they are freed whether or not a
    // session was made with them.
    if (ie.lpszProxy) GlobalFree(ie.lpszProxy);
    if (ie.lpszProxyBypass) GlobalFree(ie.lpszProxyBypass);
    if (ie.lpszAutoConfigUrl) GlobalFree(ie.lpszAutoConfigUrl);
    if (s) return s;
    // The last resort is the machine-wide WinHTTP setting; the caller checks for null.
    return WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}
}  // namespace

// Checks the address, opens session, connection and request, then passes headers, status and body
// to the handlers in that order. Between the steps the remaining time is checked and set anew. A
// handler that declines ends the call with an empty error, and a status such as 404 is no error
// either.
Error httpGet(const HttpRequest& req, const HttpHandlers& on) {
    std::wstring w = wide(req.url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // A length of -1 asks for pointers into w instead of copies, so w must stay alive and
    // unchanged, and each part has to be read with its length.
    uc.dwSchemeLength = uc.dwHostNameLength = uc.dwUrlPathLength = uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (w.empty() || !WinHttpCrackUrl(w.c_str(), 0, 0, &uc) ||
        (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS) || uc.dwHostNameLength == 0)
        return Error::make("can't make a request for the address " + quote(req.url) + ": not a valid web address");
    std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    std::wstring target(uc.lpszUrlPath, uc.dwUrlPathLength);
    // The query belongs to the request as much as the path does.
    target += std::wstring(uc.lpszExtraInfo, uc.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    // The agent is given to the session; all other headers become one block with a line break
    // after each.
    std::wstring agent, extra;
    for (const auto& [k, v] : req.headers) {
        if (k == "User-Agent") agent = wide(v);
        else extra += wide(k + ": " + v + "\r\n");
    }
    // With a deadline every phase, name lookup included, gets only what is left of it:
    // WinHTTP's limits are per phase, so a silent server could otherwise hold each in turn.
    const bool timed = req.totalTimeoutMs > 0;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timed ? req.totalTimeoutMs : 0);
    auto left = [&]() -> int {
        ULONGLONG now = GetTickCount64();
        return now >= deadline ? 0 : static_cast<int>(deadline - now);
    };
    // False when the deadline has passed; otherwise the handle's limits are set to what remains,
    // read once: a second reading could give 0, which WinHTTP takes as no limit at all.
    auto phase = [&](HINTERNET x) {
        // Without a deadline the limits set once on the session stay in force.
        if (!timed) return true;
        const int rest = left();
        if (rest <= 0) return false;
        // Keeps a limit between 1 and the remaining time: with 1200 ms left, 30000 becomes 1200,
        // and a limit of 0 becomes 1 rather than unlimited. The parentheses around the function
        // names keep the windows.h macros from replacing them.
        auto limit = [rest](int phaseMs) { return (std::max)(1, (std::min)(phaseMs, rest)); };
        return WinHttpSetTimeouts(x, rest, limit(req.connectTimeoutMs), limit(req.idleTimeoutMs),
                                  limit(req.idleTimeoutMs)) != FALSE;
    };
    Handles h;
    h.s = openSession(agent);
    if (!h.s) return httpError(GetLastError());
    // The 0 leaves name lookup without a limit of its own; with a deadline, phase replaces it at
    // once.
    WinHttpSetTimeouts(h.s, 0, req.connectTimeoutMs, req.idleTimeoutMs, req.idleTimeoutMs);
    if (!phase(h.s)) return errTimedOut;
    // Only prepares the connection; the network is first used when the request is sent.
    h.c = WinHttpConnect(h.s, host.c_str(), uc.nPort, 0);
    if (h.c)
        h.r = WinHttpOpenRequest(h.c, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!h.r) return httpError(GetLastError());
    if (!phase(h.r)) return errTimedOut;
    // The length -1 tells WinHTTP to measure the zero-terminated header text itself.
    if (!WinHttpSendRequest(h.r, extra.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : extra.c_str(),
                            extra.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return httpError(GetLastError());
    if (!phase(h.r)) return errTimedOut;
    if (!WinHttpReceiveResponse(h.r, nullptr)) return httpError(GetLastError());

    DWORD code = 0, size = sizeof code;
    WinHttpQueryHeaders(h.r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &code,
                        &size, WINHTTP_NO_HEADER_INDEX);
    wchar_t text[256] = L"";
    // The size is in bytes here. A reason that doesn't fit makes the query fail and leaves the
    // text empty, with no effect on the status.
    size = sizeof text;
    std::string reason;
    if (WinHttpQueryHeaders(h.r, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                            WINHTTP_NO_HEADER_INDEX))
        reason = narrow(text);
    if (on.header) {
        DWORD n = 0;
        // Called without a buffer to learn the size in bytes; n stays 0 if there is nothing to
        // fetch.
        WinHttpQueryHeaders(h.r, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                            &n, WINHTTP_NO_HEADER_INDEX);
        std::wstring raw(n / sizeof(wchar_t) + 1, L'\0');
        if (n && WinHttpQueryHeaders(h.r, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &n,
                                     WINHTTP_NO_HEADER_INDEX)) {
            // After success n holds the length without the terminator, so the spare unit is cut
            // off.
            raw.resize(n / sizeof(wchar_t));
            std::string all = narrow(raw);
            // The first line is the status line; the rest are "Name: value".
            for (size_t p = all.find("\r\n"); p != std::string::npos && p + 2 < all.size();) {
                // p stands at the line break before a header. In "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n"
                // p is 15 and e is 21, so the line is the 4 characters from 17. The empty last
                // line has no colon and is skipped.
                size_t e = all.find("\r\n", p + 2);
                std::string line = all.substr(p + 2, e == std::string::npos ? std::string::npos : e - p - 2);
                size_t colon = line.find(':');
                if (colon != std::string::npos && colon > 0) {
                    size_t v = line.find_first_not_of(" \t", colon + 1);
                    on.header(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
                }
                p = e;
            }
        }
    }
    // A declined status skips the body, and the empty error marks this as the caller's own choice.
    if (on.status && !on.status(static_cast<int>(code), reason)) return {};

    std::vector<char> buf(256 * 1024);
    for (;;) {
        // Ask what has arrived first, so bytes before a stall reach the file.
        DWORD avail = 0, got = 0;
        // Checked before every block, so a server that sends slowly but steadily still meets the
        // deadline.
        if (!phase(h.r)) return errTimedOut;
        if (!WinHttpQueryDataAvailable(h.r, &avail)) return httpError(GetLastError());
        // Nothing available after a successful query is the end of the body, not a pause.
        if (avail == 0) return {};
        // At most one buffer per pass; the remainder is reported again by the next query.
        DWORD want = avail < buf.size() ? avail : static_cast<DWORD>(buf.size());
        if (!WinHttpReadData(h.r, buf.data(), want, &got)) return httpError(GetLastError());
        if (got == 0) return {};
        // The handler gets the bytes in a buffer that the next pass overwrites, so it must use or
        // copy them before it returns.
        if (on.body && !on.body(buf.data(), got)) return {};
    }
}
}  // namespace sys
// ---- end of fetching and checking files ----
