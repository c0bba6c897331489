// Linux side of the platform layer.
#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cwctype>
#include <cstdlib>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "sys.h"

namespace sys {
namespace {
// The error number is a parameter, not read from errno here, so a caller can save it before
// cleanup calls overwrite it, or pass one that came from another process, as startDetached does.
Error sysError(const std::string& what, int err) { return Error::wrap(what, Error::make(std::strerror(err))); }

// Gives nullopt when the link can't be read or is empty. readlink writes no terminating zero, so
// the string is built from the returned length.
std::optional<std::string> readLink(const std::string& p) {
    char buf[4096];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    std::string s(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    // The kernel adds this suffix to a /proc exe link once the file has been unlinked or replaced:
    // "/opt/app (deleted)" becomes "/opt/app". A target that is nothing but the suffix is left as
    // it is.
    if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
        s.resize(s.size() - deleted.size());
    return s;
}

// 'Z' for a zombie, 0 when the process is gone.
char procState(int64_t pid) {
    // The line reads "pid (name) state ...", so the state is found by its distance from the
    // closing parenthesis.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    if (!std::getline(f, s)) return 0;
    // The name can itself hold spaces and parentheses, so only the last ')' surely ends it.
    auto r = s.rfind(')');
    // In "7 (a b) S 1" the parenthesis is at index 6 and the state at index 8. A line cut short
    // counts as a process that is gone.
    return r == std::string::npos || r + 2 >= s.size() ? 0 : s[r + 2];
}

// Meant for a forked child just before exec. If /dev/null can't be opened, the child keeps the
// inherited descriptors.
void nullStdio() {
    int nul = ::open("/dev/null", O_RDWR);
    if (nul >= 0) {
        ::dup2(nul, 0);
        ::dup2(nul, 1);
        ::dup2(nul, 2);
        // When a standard descriptor was closed beforehand, open can return 0, 1 or 2 itself;
        // closing it then would undo the redirection.
        if (nul > 2) ::close(nul);
    }
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks since boot. A pid
// that was reused belongs to a process with another start time.
std::optional<uint64_t> startTime(int64_t pid) {
    // Gives nullopt when the process is gone or the line can't be parsed, so a comparison with a
    // remembered start time then comes out unequal.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    if (!std::getline(f, s)) return std::nullopt;
    auto r = s.rfind(')');
    if (r == std::string::npos) return std::nullopt;
    std::istringstream rest(s.substr(r + 1));
    std::string field;
    // The first word after the parenthesis is field 3, so twenty reads, i from 3 to 22, leave
    // field 22 in the variable.
    for (int i = 3; i <= 22; ++i)
        if (!(rest >> field)) return std::nullopt;
    char* end = nullptr;
    unsigned long long t = std::strtoull(field.c_str(), &end, 10);
    // The whole word must be digits; anything left over makes the result unusable as an identity.
    if (*end != '\0') return std::nullopt;
    return t;
}

// The pointers borrow from program and args, so both must outlive the vector and stay unchanged.
// Callers build it before fork, which spares the child any memory allocation. The closing null is
// what exec looks for as the end of the list.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> v;
    v.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}
}  // namespace

// Nothing is switched here; the Windows version changes the console's code pages and restores them
// at exit.
void initConsole() {}

// The program's own name at index 0 is left out, so an argc of 0 or 1 gives an empty list.
std::vector<std::string> commandArgs(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

// Returns the number of bytes read, 0 at the end of input and -1 on an error. Fewer bytes than n
// is normal for a terminal or pipe.
long readStdin(char* buf, size_t n) {
    for (;;) {
        ssize_t r = ::read(0, buf, n);
        // A signal that arrives before any data is not an error, so the read is simply repeated.
        if (r < 0 && errno == EINTR) continue;
        return static_cast<long>(r);
    }
}

// An unset variable and one set to nothing both come back empty; desktopFolder and programsFolder
// rely on that when they choose their defaults.
std::string getEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    return v ? v : "";
}

// The path can name a file that was since removed or replaced, because readLink strips the
// kernel's mark for that. Without a readable /proc the result is nullopt.
std::optional<fs::path> selfPath() {
    auto p = readLink("/proc/self/exe");
    if (!p) return std::nullopt;
    return fs::path(*p);
}

// Paths here are plain bytes, so both conversions pass them through with no change of encoding.
std::string pathText(const fs::path& p) { return p.string(); }
fs::path pathFromText(const std::string& s) { return fs::path(s); }
// A comparison of text only: case counts, and "a/b" differs from "a//b". sameFile is the one that
// asks the file system.
bool samePathText(const std::string& a, const std::string& b) { return a == b; }

// Device and inode together identify a file. stat follows links, so a link equals its target,
// while two paths that can't be read are never the same, even when their text is equal.
bool sameFile(const fs::path& a, const fs::path& b) {
    struct stat x{}, y{};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

char32_t lowerRune(char32_t c) {
    // The C.UTF-8 locale carries the full Unicode case tables, whatever the user's locale.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // ASCII needs no locale: 'A' is 65, and 65 + 32 gives 97, 'a'. This branch also works when the
    // locale could not be created.
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    // Without the locale, letters beyond ASCII stay as they are.
    if (!utf8) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
}

// Returns the child's pid, or 0 with an error if the log, the pipe, the fork, the change of folder
// or the exec failed. The program path should be absolute: the child changes to the program's
// folder before execv, so a relative path would be looked up from there.
Result<int64_t> startDetached(const fs::path& program, const std::vector<std::string>& args, const fs::path& log) {
    // Each start empties the log. The close-on-exec flag applies to this descriptor only; the
    // copies dup2 makes as 1 and 2 don't carry it and stay open in the new program.
    int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) return {0, sysError("open " + log.string(), errno)};
    // The child reports a failed exec through this pipe; a successful exec closes it.
    int pipeFd[2];
    if (::pipe2(pipeFd, O_CLOEXEC) != 0) {
        // Saved first, because close can change errno.
        int e = errno;
        ::close(logFd);
        return {0, sysError("pipe", e)};
    }
    // All strings are built before the fork, so the child only has to pass pointers to system
    // calls. A bare file name gives an empty folder, and the child then stays where it is.
    std::string prog = program.string();
    std::string dir = program.parent_path().string();
    auto argv = argvOf(prog, args);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // Input comes from /dev/null, so the detached program reads an immediate end of file and
        // not the terminal.
        int nul = ::open("/dev/null", O_RDONLY);
        if (nul >= 0) ::dup2(nul, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
            // errno is copied before write can change it. The child leaves by _exit, which skips
            // exit handlers and doesn't flush stdio buffers copied from the parent.
            int e = errno;
            (void)!::write(pipeFd[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execv(prog.c_str(), argv.data());
        // Reached only when execv failed, since a successful exec doesn't return. The number goes
        // to the parent, which turns it into text.
        int e = errno;
        (void)!::write(pipeFd[1], &e, sizeof e);
        ::_exit(127);
    }
    // Saved before the closes below. The parent must also drop its copy of the writing end before
    // it reads, or it would never see the end of the pipe.
    int forkErr = errno;
    ::close(pipeFd[1]);
    ::close(logFd);
    if (pid < 0) {
        ::close(pipeFd[0]);
        return {0, sysError("fork", forkErr)};
    }
    int childErr = 0;
    ssize_t n;
    // This blocks until the child has either run exec or reported. A write this small goes into a
    // pipe in one piece, so the read yields a whole int or, after a successful exec, 0 bytes.
    do n = ::read(pipeFd[0], &childErr, sizeof childErr);
    while (n < 0 && errno == EINTR);
    ::close(pipeFd[0]);
    // A full int means the child is about to exit; waiting for it here leaves no zombie behind.
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        ::waitpid(pid, nullptr, 0);
        return {0, sysError("start " + prog, childErr)};
    }
    // The program stays our child although it has its own session; processAlive reaps it once it
    // has ended.
    return {pid, {}};
}

bool processAlive(int64_t pid) {
    // Zero and negative ids mean process groups to waitpid and kill, so they must not get further.
    if (pid <= 0) return false;
    int st;
    // Doesn't block: it gives 0 while our child runs and -1 when the pid is no child of ours, and
    // both cases go on to the checks below.
    pid_t r = ::waitpid(static_cast<pid_t>(pid), &st, WNOHANG);
    if (r == pid) return false;  // our own child, now reaped
    // Signal 0 only tests for existence. EPERM still proves that the process exists, under another
    // user.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // kill also succeeds on a zombie that its parent hasn't reaped, so the state decides; 'X' is a
    // dead process.
    char s = procState(pid);
    return s != 0 && s != 'Z' && s != 'X';
}

// Returns false only when /proc can't be opened. Processes can end during the walk, so an entry
// may be out of date, or have an empty name, by the time it is used.
bool processSnapshot(std::vector<ProcessEntry>& out) {
    out.clear();
    DIR* d = ::opendir("/proc");
    if (!d) return false;
    while (dirent* e = ::readdir(d)) {
        char* end;
        long long pid = std::strtoll(e->d_name, &end, 10);
        // Only names made wholly of digits are processes: "self" stops the conversion at its first
        // letter and is skipped.
        if (*end != '\0' || pid <= 0) continue;
        std::string base = "/proc/" + std::string(e->d_name);
        std::string name;
        // The exe link can't be read for kernel threads or, usually, for other users' processes.
        // The fallback, comm, holds at most 15 characters, so a long name arrives shortened there.
        if (auto exe = readLink(base + "/exe")) name = fs::path(*exe).filename().string();
        else {
            std::ifstream f(base + "/comm");
            std::getline(f, name);
        }
        out.push_back({pid, name});
    }
    ::closedir(d);
    return true;
}

// Fills out with one of two kinds of handle: a pidfd, or h = -1 with a start time. The other
// process functions choose their method by the sign of h. A successful open is paired with
// closeProcess.
bool openProcess(int64_t pid, ProcHandle& out) {
    if (pid <= 0) return false;
    long fd = -1;
    // The test switch skips the system call, so the fallback can run on a kernel that has pidfds.
    if (!testFaults().noPidfd) {
        fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
        // Only a kernel without the call leads to the fallback; any other failure, such as no such
        // process, is final.
        if (fd < 0 && errno != ENOSYS) return false;
    }
    if (fd >= 0) {
        out = {fd, pid, 0};
        return true;
    }
    // No pidfd_open (kernels before 5.3): the process is known by its id and start time.
    auto started = startTime(pid);
    if (!started) return false;
    out = {-1, pid, *started};
    return true;
}

std::optional<std::string> processImagePath(const ProcHandle& p) {
    // The link is read before the identity check, so the check covers the moment of reading. In
    // the opposite order the pid could change hands in between.
    auto path = readLink("/proc/" + std::to_string(p.pid) + "/exe");
    if (!path) return std::nullopt;
    if (p.h >= 0) {
        // The pidfd pins the process: if it still exists, the id was not reused meanwhile.
        if (::syscall(SYS_pidfd_send_signal, static_cast<int>(p.h), 0, nullptr, 0) != 0) return std::nullopt;
    } else if (startTime(p.pid) != p.started) {
        return std::nullopt;
    }
    return path;
}

// True means that the signal was sent, not that the process has ended. The exit code parameter is
// ignored, because a process killed by a signal has no exit code of its own.
bool terminateProcess(const ProcHandle& p, int) {
    // A zombie left by our own child is reaped later by processAlive; its image path is
    // unreadable, so no scan mistakes it for a running engine.
    if (p.h >= 0) return ::syscall(SYS_pidfd_send_signal, static_cast<int>(p.h), SIGKILL, nullptr, 0) == 0;
    // Without a pidfd the id can be reused between the check and the signal; the start time
    // narrows that to the moment between these two lines.
    if (startTime(p.pid) != p.started) return false;
    return ::kill(static_cast<pid_t>(p.pid), SIGKILL) == 0;
}

void closeProcess(ProcHandle& p) {
    if (p.h >= 0) ::close(static_cast<int>(p.h));
    // With -1 stored, a second call does nothing. Closing a pidfd leaves the process itself
    // running.
    p.h = -1;
}

void openBrowser(const std::string& url) {
    // Double fork: the opener is not our child, so nothing waits for it.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // The middle process exits at once, which hands the opener to the system's reaper. The
        // address is passed as one argument, with no shell to interpret it.
        if (::fork() == 0) {
            nullStdio();
            ::execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::_exit(0);
    }
    // Waits only for the short-lived middle process, so the caller isn't held up by the browser.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
}

// Blocks until the program ends and returns its exit code, or -1 if the fork failed or a signal
// ended the program. A program that can't be started shows up as 127. A name without a slash is
// searched for in PATH.
int runHidden(const std::string& program, const std::vector<std::string>& args) {
    auto argv = argvOf(program, args);
    pid_t pid = ::fork();
    if (pid == 0) {
        nullStdio();
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    if (pid < 0) return -1;
    int st = 0;
    // A signal handled in this process can interrupt the wait; without the repeat, st would be
    // read before it was filled.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Returns the status code, or -1 when no complete answer came within timeoutMs. Redirects aren't
// followed, so a 302 is returned as 302.
int httpGetStatus(const std::string& url, int timeoutMs) {
    // A function-local static is initialised once even with several threads, and a failed start is
    // remembered for later calls.
    static const bool inited = curl_global_init(CURL_GLOBAL_DEFAULT) == 0;
    if (!inited) return -1;
    CURL* h = curl_easy_init();
    if (!h) return -1;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The asterisk matches every host, so proxy settings from the environment are ignored.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Claims every byte as handled and drops it; without a callback libcurl would write the body
    // to standard output. The plus sign makes the lambda a plain function pointer, which a
    // variadic call needs.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
    long code = -1;
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(h);
    return static_cast<int>(code);
}

// getifaddrs lists one entry per address, so entries of the same name are merged: eth0 with an
// IPv4 and an IPv6 entry becomes one interface with two addresses. On failure out is left empty.
bool interfaces(std::vector<NetInterface>& out) {
    out.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    // Maps a name to a position in out. Positions stay valid when push_back moves the elements;
    // pointers would not.
    std::map<std::string, size_t> index;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        std::string name = a->ifa_name ? a->ifa_name : "";
        auto it = index.find(name);
        if (it == index.end()) {
            it = index.emplace(name, out.size()).first;
            NetInterface n;
            n.name = name;
            n.up = (a->ifa_flags & IFF_UP) != 0;
            n.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
            out.push_back(n);
        }
        NetInterface& n = out[it->second];
        // An entry without an address still registers its interface above, so an interface with no
        // addresses is listed too.
        if (!a->ifa_addr || !a->ifa_netmask) continue;
        if (a->ifa_addr->sa_family == AF_INET) {
            auto* s = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
            // The address bytes are in network order, first octet first; an IPv4 address gives 4
            // bytes and an IPv6 address 16, so the length tells the kinds apart.
            auto* b = reinterpret_cast<const uint8_t*>(&s->sin_addr);
            n.addrs.emplace_back(b, b + 4);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* s = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
            auto* b = reinterpret_cast<const uint8_t*>(&s->sin6_addr);
            n.addrs.emplace_back(b, b + 16);
        }
    }
    ::freeifaddrs(list);
    return true;
}

Error regCreateKey(const std::string& key, RegKey& out) {
    // A handle of 0 marks the key as not open, while the path is still filled in as on Windows.
    out = {0, key};
    return Error::make("there is no registry on this system");
}
Error regSetString(const RegKey&, const std::string&, const std::string&) {
    return Error::make("there is no registry on this system");
}
Error regSetDword(const RegKey&, const std::string&, uint32_t) {
    return Error::make("there is no registry on this system");
}
void regCloseKey(RegKey& k) { k.h = 0; }
Error regDeleteKey(const std::string&) { return Error::make("there is no registry on this system"); }

// ---- Setup: survey, shortcuts, delayed delete ----
namespace {
// A missing or unreadable file gives an empty string, which drmAdapters treats as a value the
// driver doesn't offer.
std::string readSmall(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The casts matter because isspace is undefined for negative char values. Text of nothing but
// spaces becomes empty.
std::string trimmed(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// Expects the id exactly as sysfs writes it, in lower case with "0x" and already trimmed. An
// unknown id gives an empty name, and the caller then shows the raw id.
std::string vendorName(const std::string& id) {
    if (id == "0x10de") return "NVIDIA";
    if (id == "0x1002") return "AMD";
    if (id == "0x8086") return "Intel";
    return "";
}
}  // namespace

std::optional<uint64_t> totalMemory() {
    std::ifstream f("/proc/meminfo");
    std::string key;
    unsigned long long kb;
    std::string unit;
    while (f >> key) {
        // The value is in units of 1024 bytes: 16384 becomes 16777216 bytes.
        if (key == "MemTotal:" && f >> kb) return static_cast<uint64_t>(kb) * 1024;
        // Skips the rest of the line, so the next word read is again a key.
        f.ignore(4096, '\n');
    }
    return std::nullopt;
}

std::optional<uint64_t> freeSpace(const fs::path& at) {
    struct statvfs st{};
    if (::statvfs(at.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts the blocks an ordinary user may fill, without those reserved for root. It is
    // measured in f_frsize units, and the cast makes the product 64 bits wide.
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string fileSystemName(const fs::path& at) {
    struct statfs st{};
    if (::statfs(at.c_str(), &st) != 0) return "";
    // statfs names the kind by its magic number; the ones a drive is formatted with.
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0x4d44UL: return "FAT32";  // MSDOS_SUPER_MAGIC: vfat and msdos mounts
    case 0x2011bab0UL: return "exFAT";
    case 0x5346544eUL: return "NTFS";  // ntfs, ntfs-3g reports fuseblk
    case 0x7366746eUL: return "NTFS";  // ntfs3
    // ext2 and ext3 carry the same magic number, so they get this name too.
    case 0xef53UL: return "ext4";
    case 0x9123683eUL: return "btrfs";
    case 0x58465342UL: return "xfs";
    case 0x01021994UL: return "tmpfs";
    default: return "";
    }
}

std::string processorName() {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line)) {
        // x86 says "model name"; some ARM kernels only "Hardware" or "Processor".
        auto c = line.find(':');
        if (c == std::string::npos) continue;
        std::string k = trimmed(line.substr(0, c));
        // The first match wins; the file repeats the name for each logical processor. Only the
        // first colon splits the line, so the value may contain others.
        if (k == "model name" || k == "Processor" || k == "Hardware") return trimmed(line.substr(c + 1));
    }
    return "";
}

// The root is a parameter, so the same walk can run over any folder laid out like /sys/class/drm.
// A root that can't be read gives an empty list.
std::vector<DisplayAdapter> drmAdapters(const fs::path& drmRoot) {
    std::vector<DisplayAdapter> out;
    std::error_code ec;
    std::vector<std::string> cards;
    for (fs::directory_iterator it(drmRoot, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        // card0, card1 ...; connectors such as card0-HDMI-A-1 are not adapters.
        if (n.size() > 4 && n.compare(0, 4, "card") == 0 &&
            n.find_first_not_of("0123456789", 4) == std::string::npos)
            cards.push_back(n);
    }
    // Sorted by number: as text, card10 would come before card2.
    std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
        return std::stol(a.substr(4)) < std::stol(b.substr(4));
    });
    for (const auto& c : cards) {
        fs::path dev = drmRoot / c / "device";
        // An entry with no device behind it has nothing to describe and is passed over.
        if (!fs::exists(dev, ec)) continue;
        DisplayAdapter a;
        std::string vendor = trimmed(readSmall(dev / "vendor"));
        std::string device = trimmed(readSmall(dev / "device"));
        std::string product = trimmed(readSmall(dev / "product_name"));
        std::string v = vendorName(vendor);
        // The best name available is used: the product name, then a known vendor with the device
        // id, then the raw ids, as in "graphics adapter 0x1234:0x5678". With none of them desc
        // keeps its initial value.
        if (!product.empty()) a.desc = product;
        else if (!v.empty()) a.desc = v + " graphics" + (device.empty() ? "" : " (" + device + ")");
        else if (!vendor.empty()) a.desc = "graphics adapter " + vendor + (device.empty() ? "" : ":" + device);
        std::string vram = trimmed(readSmall(dev / "mem_info_vram_total"));
        // Only digits, and at most 19 of them, reach stoull. The largest such number is below
        // 2^64, so the conversion can't overflow or throw.
        if (!vram.empty() && vram.find_first_not_of("0123456789") == std::string::npos && vram.size() < 20) {
            a.qwMemorySize.kind = RegValue::Kind::integer;
            a.qwMemorySize.num = std::stoull(vram);
        }
        out.push_back(a);
    }
    return out;
}

std::vector<DisplayAdapter> displayAdapters() { return drmAdapters("/sys/class/drm"); }

// The library is really loaded, with its dependencies and initialisers, so true means that it
// loads and not just that a file exists. RTLD_LOCAL keeps its symbols away from other libraries.
bool libraryPresent(const std::string& name) {
    void* h = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!h) return false;
    ::dlclose(h);
    return true;
}

// Looks in the environment, then in the user's folder list, then at Desktop under the home folder.
// An empty path means that there is no desktop folder to use.
fs::path desktopFolder() {
    std::string home = getEnv("HOME");
    std::string d = getEnv("XDG_DESKTOP_DIR");
    if (d.empty() && !home.empty()) {
        // The user's folder list names it as XDG_DESKTOP_DIR="$HOME/Desktop".
        std::string conf = getEnv("XDG_CONFIG_HOME");
        if (conf.empty()) conf = home + "/.config";
        std::ifstream f(conf + "/user-dirs.dirs");
        std::string line;
        while (std::getline(f, line)) {
            const std::string key = "XDG_DESKTOP_DIR=\"";
            // The prefix test comes first and rules out empty lines, so back() is called only on a
            // line with text.
            if (line.compare(0, key.size(), key) != 0 || line.back() != '"') continue;
            d = line.substr(key.size(), line.size() - key.size() - 1);
            // With a home of /home/u, "$HOME/Desk" becomes "/home/u/Desk". Only this leading form
            // is expanded.
            if (d.compare(0, 5, "$HOME") == 0) d = home + d.substr(5);
        }
    }
    if (d.empty() && !home.empty()) d = home + "/Desktop";
    std::error_code ec;
    if (d.empty() || !fs::is_directory(d, ec)) return {};
    // A desktop set to the home folder itself means the user has no desktop folder.
    auto clean = [](const std::string& p) {
        fs::path n = fs::path(p).lexically_normal();
        // Normalising keeps a final slash, which leaves the last component empty; taking the
        // parent drops it, so "/home/u/" and "/home/u" compare equal.
        return n.has_filename() ? n : n.parent_path();
    };
    // The text comparison comes first; sameFile also catches a desktop that is a link to the home
    // folder.
    if (!home.empty() && (clean(d) == clean(home) || sameFile(d, home))) return {};
    return fs::path(d);
}

// Unlike desktopFolder this doesn't check that the folder exists, so the caller may have to create
// it.
fs::path programsFolder() {
    std::string base = getEnv("XDG_DATA_HOME");
    if (base.empty() && !getEnv("HOME").empty()) base = getEnv("HOME") + "/.local/share";
    if (base.empty()) return {};
    return fs::path(base) / "applications";
}

// Gathers standard output and error in one string, in the order they were written. A nonzero exit
// sets err but keeps the output, so the caller can show what the program said.
HiddenRun runHiddenCollect(const std::string& program, const std::vector<std::string>& args) {
    HiddenRun r;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        r.err = sysError("pipe", errno);
        return r;
    }
    auto argv = argvOf(program, args);
    pid_t pid = ::fork();
    if (pid == 0) {
        int nul = ::open("/dev/null", O_RDONLY);
        if (nul >= 0) ::dup2(nul, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execvp(program.c_str(), argv.data());
        ::_exit(127);
    }
    // Saved before close can change it. Closing our writing end lets the loop below see the end of
    // the output.
    int forkErr = errno;
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        r.err = sysError("start " + program, forkErr);
        return r;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The pipe is emptied before the wait: a child that filled it would otherwise block while
        // we waited for it to exit. The end comes only when every process holding the writing end
        // has closed it.
        if (n <= 0) break;
        r.output.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // 127 is what the child returns when exec fails, so it is reported as a failed start, and code
    // is left at its initial value.
    if (WIFEXITED(st) && WEXITSTATUS(st) == 127) {
        r.err = Error::make("start " + program + ": not found or not runnable");
        return r;
    }
    // A program ended by a signal has no exit code and is given -1.
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (r.code != 0) r.err = Error::make("exit status " + std::to_string(r.code));
    return r;
}

std::vector<std::string> scheduleDeleteCommand(const fs::path& dir) {
    // The folder is an argument of the shell, never part of its command text.
    const std::string& shell = testFaults().deleteShell;
    // The word "sh" becomes $0 and the folder $1. The quotes keep a folder name with spaces whole,
    // and "--" stops a name that begins with a dash from being read as an option.
    return {shell.empty() ? "/bin/sh" : shell, "-c", "sleep 3; rm -rf -- \"$1\"", "sh", dir.string()};
}

bool scheduleDelete(const fs::path& dir) {
    auto cmd = scheduleDeleteCommand(dir);
    // The first element is the program, which argvOf adds itself. Both cmd and args must live
    // until exec, as argv points into them.
    std::vector<std::string> args(cmd.begin() + 1, cmd.end());
    auto argv = argvOf(cmd[0], args);
    // A pipe that closes on exec: a byte on it means the shell never started.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // Double fork and a new session: the shell outlives us and is nobody's child here.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::setsid();
        if (::fork() == 0) {
            nullStdio();
            ::execv(cmd[0].c_str(), argv.data());
            // Still running after execv means that it failed; the byte tells the waiting caller
            // so.
            char failed = 1;
            (void)!::write(fds[1], &failed, 1);
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    char b;
    ssize_t n;
    // Waits for the exec, not for the deletion: a successful exec closes the last writing end, and
    // the read returns 0.
    while ((n = ::read(fds[0], &b, 1)) < 0 && errno == EINTR) {
    }
    ::close(fds[0]);
    // The pid test is needed because a failed fork also leaves the pipe empty and closed.
    return pid > 0 && n == 0;
}

// Mode 0600 also clears the execute bits, so this suits data files, not folders or programs.
void restrictToOwner(const fs::path& p) { ::chmod(p.c_str(), 0600); }

bool isRunnable(const fs::path& p) { return ::access(p.c_str(), X_OK) == 0; }

// An open file can be removed on Linux, so there is nothing to search for; the Windows version
// looks for files in use.
std::optional<fs::path> openFileIn(const fs::path&) { return std::nullopt; }

// lstat looks at the link itself, so a link whose target is missing still counts.
bool isLink(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The runtime's remove_all never follows a link here, so it is the whole walk.
Error removeTree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    // A path that doesn't exist is not an error. On this system the code's value is an errno
    // number, as sysError expects.
    if (ec) return sysError("remove " + pathText(p), ec.value());
    return {};
}

// One object shared by the whole program, returned by reference so that tests can set it. It is
// created on first use, whatever the order of other static objects.
TestFaults& testFaults() {
    static TestFaults f;
    return f;
}
}  // namespace sys

// ---- Fetching and checking files: streamed files, SHA-256, HTTP GET ----
#include <openssl/evp.h>

#include <algorithm>

namespace sys {
// Reading needs an existing file; truncate empties or creates it, and append writes at its end.
// The caller owns the stream and must close it.
Result<std::FILE*> openFile(const fs::path& p, FileMode mode) {
    const char* m = mode == FileMode::read ? "rb" : mode == FileMode::truncate ? "wb" : "ab";
    std::FILE* f = std::fopen(p.c_str(), m);
    if (!f) return {nullptr, sysError("open " + p.string(), errno)};
    return {f, {}};
}

// Closing the descriptor releases the lock. The lock file itself stays on disk.
FileLock::~FileLock() {
    if (h_ >= 0) ::close(static_cast<int>(h_));
}

FileLock::Outcome FileLock::tryLock(const fs::path& p) {
    // An object holds one lock at a time: while it does, this answers held without looking at p.
    if (h_ >= 0) return held;
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return failed;
    // Doesn't wait. flock ties the lock to this opening of the file, so a second FileLock in the
    // same process is refused just as another process would be.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close, which could change it and turn busy into failed.
        bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        return taken ? busy : failed;
    }
    h_ = fd;
    return held;
}

void FileLock::unlock() {
    if (h_ >= 0) ::close(static_cast<int>(h_));
    h_ = -1;
}

int64_t openFileLength(std::FILE* f) {
    struct stat st{};
    // Bytes still in the stream's buffer aren't in the file yet, so they are flushed first. A
    // negative result means the flush or the query failed.
    if (std::fflush(f) != 0 || ::fstat(::fileno(f), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

Sha256::Sha256() {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
    // Held as an untyped pointer, so the class itself needs no OpenSSL types.
    impl_ = c;
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(impl_)); }
// May be called any number of times; the pieces count as one continuous input.
void Sha256::update(const void* data, size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(impl_), data, n); }
// Ends the calculation, so it is called once, after the last update.
std::array<uint8_t, 32> Sha256::finish() {
    std::array<uint8_t, 32> out{};
    unsigned len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(impl_), out.data(), &len);
    return out;
}

namespace {
// Carries one httpGet call through libcurl's callbacks. The handlers are borrowed and the object
// lives on httpGet's stack, which is enough because the transfer ends before that function
// returns.
struct GetState {
    const HttpHandlers* on;
    CURL* h;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;  // of the latest answer
    bool reported = false;
    // Set when a handler declines, so httpGet can tell a wanted stop from a failed transfer.
    bool stopped = false;
};

// Reports the final status once, before the first piece of body.
bool reportStatus(GetState& st) {
    // Later calls repeat the first decision, so the handlers see the status once however many
    // pieces the body has.
    if (st.reported) return !st.stopped;
    st.reported = true;
    long code = 0;
    curl_easy_getinfo(st.h, CURLINFO_RESPONSE_CODE, &code);
    // Headers are handed over before the status, so a status handler can already use what they
    // said.
    if (st.on->header)
        for (const auto& [k, v] : st.headers) st.on->header(k, v);
    if (st.on->status && !st.on->status(static_cast<int>(code), st.reason)) st.stopped = true;
    return !st.stopped;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto& st = *static_cast<GetState*>(user);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // A status line begins a new answer. After a redirect this discards the headers of the earlier
    // one, so only those of the final answer are reported.
    if (line.rfind("HTTP/", 0) == 0) {
        // "HTTP/1.1 404 Not Found": the reason is what follows the code.
        st.reason.clear();
        st.headers.clear();
        size_t a = line.find(' ');
        // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, and the text from 13 on is the
        // reason. With no second space the reason stays empty.
        size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        if (b != std::string::npos) {
            st.reason = line.substr(b + 1);
        }
    } else if (size_t colon = line.find(':'); colon != std::string::npos && colon > 0) {
        // Spaces after the colon are dropped, and a header with nothing behind it gets an empty
        // value. The blank line that ends the headers has no colon and is passed over.
        size_t v = line.find_first_not_of(" \t", colon + 1);
        st.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
    }
    // Any other count would make libcurl abort the transfer.
    return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto& st = *static_cast<GetState*>(user);
    // Returning 0 for a piece that isn't empty makes libcurl stop; reportStatus has already noted
    // that the stop was wanted.
    if (!reportStatus(st)) return 0;
    if (st.on->body && !st.on->body(data, size * n)) {
        st.stopped = true;
        return 0;
    }
    return size * n;
}
}  // namespace

const Error errTimedOut = Error::make("the operation timed out");

// Calls the handlers in the order header, status, body, and returns when the transfer is over. A
// status such as 404 is no error here: it goes to the status handler. A stop asked for by a
// handler also returns an empty error.
Error httpGet(const HttpRequest& req, const HttpHandlers& on) {
    static const bool inited = curl_global_init(CURL_GLOBAL_DEFAULT) == 0;
    if (!inited) return Error::make("the HTTP client could not start");
    CURLU* u = curl_url();
    CURLUcode uc = curl_url_set(u, CURLUPART_URL, req.url.c_str(), 0);
    char* scheme = nullptr;
    if (uc == CURLUE_OK) curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    // A scheme such as ftp can parse correctly and is still refused. The comparison must come
    // before scheme is freed.
    bool web = scheme && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
    curl_free(scheme);
    curl_url_cleanup(u);
    if (uc != CURLUE_OK || !web)
        return Error::make("can't make a request for the address " + quote(req.url) + ": not a valid web address");

    CURL* h = curl_easy_init();
    if (!h) return Error::make("the HTTP client could not start");
    GetState st{&on, h, {}, {}, false, false};
    // libcurl writes here during the transfer, so the buffer must live as long as the handle. It
    // stays empty when there is no detailed text, and the general message is used.
    char errbuf[CURL_ERROR_SIZE] = "";
    curl_slist* hdrs = nullptr;
    for (const auto& [k, v] : req.headers) {
        // The agent has its own option; all other headers go into a list, which must stay alive
        // until the transfer is over.
        if (k == "User-Agent") curl_easy_setopt(h, CURLOPT_USERAGENT, v.c_str());
        else hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
    }
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects get the same limit, so a server can't send the request on to a file or another
    // protocol.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connectTimeoutMs));
    // Zero or less sets no limit on the whole transfer; the connect and idle limits still apply.
    if (req.totalTimeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.totalTimeoutMs));
    // No data for the idle limit (whole seconds, at least one) ends the transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up to whole seconds: 1500 ms gives 2, and 0 ms gives 1, because a time of 0 would
    // switch the idle check off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1, (req.idleTimeoutMs + 999) / 1000)));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &st);
    CURLcode rc = curl_easy_perform(h);
    // A handler's stop makes libcurl report a write error; st.stopped keeps that from becoming an
    // error here.
    Error err;
    if (rc == CURLE_OK) reportStatus(st);  // an empty body still has a status
    else if (!st.stopped && rc == CURLE_OPERATION_TIMEDOUT) err = Error::wrapAs(errbuf[0] ? errbuf : curl_easy_strerror(rc), errTimedOut);
    else if (!st.stopped) err = Error::make(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    curl_slist_free_all(hdrs);
    curl_easy_cleanup(h);
    return err;
}
}  // namespace sys
// ---- end of fetching and checking files ----
