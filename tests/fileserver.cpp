/*
 * A small HTTP server on the loopback address that serves files from one folder and can be told to
 * misbehave for chosen paths. One thread accepts connections and gives each to a worker, which
 * reads one request, answers it and closes. Tests queue plans per path, directly or through a
 * control address, and the worker takes the next one to decide on a delay, redirect, status,
 * shortened body or stall. The mutex guards the plans, the request log and the worker list. The
 * stop flag is polled in the accept loop and during planned waits, so the destructor can join the
 * threads.
 */
#include "fileserver.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>
#include <fstream>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen = int;
#define SEND_FLAGS 0
// Sockets travel as intptr_t, which holds both a Windows SOCKET and a Unix descriptor, so the code
// below needs few platform cases.
static void closeSock(intptr_t s) { closesocket(static_cast<SOCKET>(s)); }
static int pollSock(pollfd* p, int n, int ms) { return WSAPoll(p, static_cast<ULONG>(n), ms); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using socklen = socklen_t;
// Without this flag, sending to a client that has hung up raises SIGPIPE, which by default ends
// the whole test process. With it, send just returns an error.
#define SEND_FLAGS MSG_NOSIGNAL
static void closeSock(intptr_t s) { ::close(static_cast<int>(s)); }
static int pollSock(pollfd* p, int n, int ms) { return ::poll(p, static_cast<nfds_t>(n), ms); }
#endif

namespace testsrv {
namespace {
const char* reasonOf(int code) {
    switch (code) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// send may accept only part of the data, so this goes on until nothing is left or a call fails. A
// call gets at most 1 MiB, which keeps the length within an int; 2.5 MiB takes at least three
// calls.
bool sendAll(intptr_t s, const char* p, size_t n) {
    while (n > 0) {
        auto k = ::send(static_cast<decltype(socket(0, 0, 0))>(s), p, static_cast<int>(std::min<size_t>(n, 1 << 20)), SEND_FLAGS);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string percentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // Both digits must be there and be hexadecimal before stoi sees them, as it throws when it
        // finds no number. So %41 becomes A, while %zz or a lone %4 at the end is copied as it is.
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits at & and = before decoding, so an encoded %26 or %3D inside a value doesn't cut it. For
// path=%2Ff.bin&norange the result is path with /f.bin and norange with an empty value. A repeated
// name keeps its last value.
std::map<std::string, std::string> parseQuery(const std::string& q) {
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i <= q.size()) {
        size_t amp = q.find('&', i);
        if (amp == std::string::npos) amp = q.size();
        std::string kv = q.substr(i, amp - i);
        size_t eq = kv.find('=');
        if (!kv.empty()) out[percentDecode(kv.substr(0, eq))] = eq == std::string::npos ? "" : percentDecode(kv.substr(eq + 1));
        i = amp + 1;
    }
    return out;
}
}  // namespace

FileServer::FileServer(std::filesystem::path root, int port) : root_(std::move(root)) {
#ifdef _WIN32
    // A static local is initialised once per process, however many servers the tests create.
    static const bool started = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    (void)started;
#endif
    // Not inherited: a program the test starts (and anything it leaves running for a while,
    // like the delayed folder delete) must not keep the port after the test.
#ifdef _WIN32
    auto s = ::socket(AF_INET, SOCK_STREAM, 0);
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
#else
    auto s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0) {
        closeSock(static_cast<intptr_t>(s));
        return;  // port() stays 0
    }
    socklen len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen_ = static_cast<intptr_t>(s);
    // Started last, because the loop reads listen_ straight away. After a failed bind or listen no
    // thread exists, which is why the destructor asks joinable first.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters. The acceptor is joined first, so no worker can be added afterwards. The
// workers are then moved out under the lock but joined without it, since a worker may need the
// mutex to finish and would otherwise deadlock. The listening socket is closed last, when nothing
// polls it any more.
FileServer::~FileServer() {
    stop_ = true;
    stopped_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> w;
    {
        std::lock_guard<std::mutex> l(mu_);
        w.swap(workers_);
    }
    for (auto& t : w) t.join();
    if (listen_ != -1) closeSock(listen_);
}

std::string FileServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Plans for one path are used in the order they were added, each for the given number of requests.
// With times at 0 or below a plan stays for good, and those queued behind it are not reached.
void FileServer::plan(const std::string& path, const Plan& p, int times) {
    std::lock_guard<std::mutex> l(mu_);
    plans_[path].push_back({p, times});
}

std::vector<Seen> FileServer::requests() {
    std::lock_guard<std::mutex> l(mu_);
    // Returns a copy, so the caller can go through it while workers add further requests.
    return seen_;
}

void FileServer::clearRequests() {
    std::lock_guard<std::mutex> l(mu_);
    seen_.clear();
}

void FileServer::clearPlans() {
    std::lock_guard<std::mutex> l(mu_);
    plans_.clear();
}

Plan FileServer::take(const std::string& path) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = plans_.find(path);
    if (it == plans_.end() || it->second.empty()) return {};
    auto& [p, times] = it->second.front();
    // Copied before pop_front, which destroys the element p refers to. With times at 2 the first
    // request leaves 1 and the second reaches 0 and removes the plan. No plan at all yields a
    // default one, and the file is served normally.
    Plan out = p;
    if (times > 0 && --times == 0) it->second.pop_front();
    return out;
}

void FileServer::acceptLoop() {
    while (!stop_) {
        pollfd p{};
        p.fd = static_cast<decltype(p.fd)>(listen_);
        p.events = POLLIN;
        // The 50 ms limit brings the loop back to the stop flag even when nobody connects.
        if (pollSock(&p, 1, 50) <= 0) continue;
#ifdef _WIN32
        auto c = ::accept(static_cast<decltype(p.fd)>(listen_), nullptr, nullptr);
        if (c != INVALID_SOCKET) SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
#else
        // Sets close-on-exec as part of the accept, so a program started at that moment can't
        // inherit the connection.
        auto c = ::accept4(static_cast<decltype(p.fd)>(listen_), nullptr, nullptr, SOCK_CLOEXEC);
#endif
        if (c == static_cast<decltype(c)>(-1)) continue;
        std::lock_guard<std::mutex> l(mu_);
        workers_.emplace_back([this, c] { serve(static_cast<intptr_t>(c)); });
    }
}

void FileServer::serve(intptr_t s) {
    auto sock = static_cast<decltype(socket(0, 0, 0))>(s);
    std::string head;
    char buf[4096];
    // The headers may arrive in several pieces, so this reads up to the blank line that ends them,
    // or until 64 KiB have come in. A client that closes earlier gets no answer and no log entry.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        auto n = ::recv(sock, buf, sizeof buf, 0);
        if (n <= 0) {
            closeSock(s);
            return;
        }
        head.append(buf, static_cast<size_t>(n));
    }
    // Request line and the two headers the tests look at.
    size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    std::string method = line.substr(0, line.find(' '));
    size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
    std::string target = sp1 == std::string::npos ? "/" : line.substr(sp1 + 1, sp2 - sp1 - 1);
    // The query is cut off before decoding, so an encoded question mark stays part of the path.
    // The target /a%20b?x=1 gives the path "/a b" and the query x=1.
    std::string path = percentDecode(target.substr(0, target.find('?')));
    std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
    Seen seen{method, path, "", ""};
    size_t pos = eol + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        // An empty line, where the next line end sits right at pos, closes the headers.
        if (e == std::string::npos || e == pos) break;
        std::string h = head.substr(pos, e - pos);
        size_t colon = h.find(':');
        if (colon != std::string::npos) {
            std::string name = lower(h.substr(0, colon)), value = h.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (name == "range") seen.range = value;
            if (name == "user-agent") seen.userAgent = value;
        }
        pos = e + 2;
    }

    // Declared before the lambdas because they capture it by reference: statusLine sees the plan
    // taken further down, while the control answers use the default.
    Plan p;
    auto statusLine = [&](int code) {
        return "HTTP/1.1 " + std::to_string(code) + " " + (p.noReason ? "" : reasonOf(code)) + "\r\n";
    };
    auto reply = [&](int code, const std::string& extra, const std::string& body) {
        std::string r = statusLine(code) + extra +
                        "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        // A HEAD answer announces the length of the body but must not carry it.
        if (method != "HEAD") r += body;
        sendAll(s, r.data(), r.size());
    };

    // Control endpoints for test programs that run the server as a separate process.
    if (path == "/_plan") {
        // For example, /_plan?path=/f.bin&drop=100&times=2 cuts the next two answers for /f.bin
        // after 100 bytes. Without times the plan holds for one request.
        auto q = parseQuery(query);
        Plan np;
        if (q.count("status")) np.status = std::stoi(q["status"]);
        if (q.count("location")) np.location = q["location"];
        if (q.count("norange")) np.ignoreRange = true;
        if (q.count("drop")) np.dropAfter = std::stoll(q["drop"]);
        if (q.count("stall")) np.stallAfter = std::stoll(q["stall"]);
        plan(q["path"], np, q.count("times") ? std::stoi(q["times"]) : 1);
        reply(200, "", "ok\n");
        closeSock(s);
        return;
    }
    if (path == "/_log") {
        std::string body;
        // requests() takes the mutex itself, so it must not be held here.
        for (const auto& r : requests()) body += r.method + " " + r.path + " range=" + r.range + " ua=" + r.userAgent + "\n";
        reply(200, "", body);
        closeSock(s);
        return;
    }
    {
        std::lock_guard<std::mutex> l(mu_);
        // Logged before the answer goes out, so a client that has its reply finds the request in
        // the log. Control requests have returned by now and don't appear.
        seen_.push_back(seen);
    }

    p = take(path);
    // Waits in steps of 20 ms to notice a stop, which rounds the delay up: 50 becomes 60.
    for (int waited = 0; waited < p.delayMs && !stop_; waited += 20) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!p.location.empty()) {
        reply(p.status ? p.status : 302, "Location: " + p.location + "\r\n", "");
    } else if (p.status) {
        reply(p.status, "", "status " + std::to_string(p.status) + "\n");
    } else {
        // Drops the leading slash; joined as an absolute path, it would replace root_ instead of
        // extending it.
        std::filesystem::path rel = std::filesystem::path(path).relative_path();
        bool safe = !path.empty() && path[0] == '/';
        for (const auto& part : rel) safe = safe && part != "..";
        std::filesystem::path file = root_ / rel;
        std::error_code ec;
        if (!safe || !std::filesystem::is_regular_file(file, ec)) {
            reply(404, "", "not found\n");
        } else {
            auto size = static_cast<int64_t>(std::filesystem::file_size(file, ec));
            // The end is inclusive, as in the Range header. With 1000 bytes, bytes=400- gives 400
            // to 999 and a length of 600. An end past the file is cut back to 999, and an empty
            // file gives -1 and so a length of 0.
            int64_t from = 0, to = size - 1;
            int code = 200;
            if (!seen.range.empty() && !p.ignoreRange && seen.range.rfind("bytes=", 0) == 0) {
                std::string spec = seen.range.substr(6);
                size_t dash = spec.find('-');
                from = std::stoll(spec.substr(0, dash));
                if (dash + 1 < spec.size()) to = std::min<int64_t>(to, std::stoll(spec.substr(dash + 1)));
                code = 206;
                // Answers from another offset than the one asked for, and Content-Range reports
                // that offset.
                if (p.rangeFrom >= 0) from = p.rangeFrom;
            }
            // Reached when a client asks to continue a file it already has in full: from equals
            // the size, so nothing is left to send.
            if (code == 206 && from >= size) {
                reply(416, "Content-Range: bytes */" + std::to_string(size) + "\r\n", "");
            } else {
                int64_t len = to - from + 1;
                std::string r = statusLine(code) + "Content-Type: application/octet-stream\r\nContent-Length: " +
                                std::to_string(len + p.extraBytes) + "\r\n";
                if (code == 206)
                    r += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size) + "\r\n";
                r += "Connection: close\r\n\r\n";
                bool ok = sendAll(s, r.data(), r.size());
                std::ifstream f(file, std::ios::binary);
                f.seekg(from);
                std::vector<char> chunk(256 * 1024);
                int64_t sent = 0, limit = len;
                // The headers have already promised the full length, so stopping early leaves the
                // client short. The smaller limit wins: a drop at 300 and a stall at 500 send 300
                // bytes.
                if (p.dropAfter >= 0) limit = std::min(limit, p.dropAfter);
                if (p.stallAfter >= 0) limit = std::min(limit, p.stallAfter);
                while (ok && method != "HEAD" && sent < limit && !stop_) {
                    if (p.trickleMs > 0 && sent > 0)
                        for (int waited = 0; waited < p.trickleMs && !stop_; waited += 10)
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    // With trickling on, one byte goes out per round, with a pause before each
                    // byte except the first.
                    auto k = static_cast<size_t>(std::min<int64_t>(p.trickleMs > 0 ? 1 : static_cast<int64_t>(chunk.size()), limit - sent));
                    f.read(chunk.data(), static_cast<std::streamsize>(k));
                    ok = f.gcount() == static_cast<std::streamsize>(k) && sendAll(s, chunk.data(), k);
                    sent += static_cast<int64_t>(k);
                }
                for (int64_t more = p.extraBytes; ok && more > 0;) {
                    auto k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), more));
                    std::fill_n(chunk.begin(), k, 'x');
                    ok = sendAll(s, chunk.data(), k);
                    more -= static_cast<int64_t>(k);
                }
                // Stalls only if bytes are still owed and no drop comes at or before the stall
                // point; otherwise the connection simply closes.
                if (ok && p.stallAfter >= 0 && p.stallAfter < len && (p.dropAfter < 0 || p.dropAfter > p.stallAfter)) {
                    // Hold the connection silently until the client gives up or the server stops.
                    while (!stop_) {
                        pollfd pf{};
                        pf.fd = sock;
                        pf.events = POLLIN;
                        // A result of 0 or less from recv means the client has gone. Anything it
                        // still sends is read and ignored.
                        if (pollSock(&pf, 1, 50) > 0 && ::recv(sock, buf, sizeof buf, 0) <= 0) break;
                    }
                }
            }
        }
    }
    closeSock(s);
}

}  // namespace testsrv
