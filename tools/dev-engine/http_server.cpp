/*
 * Binds a listening socket, accepts clients and turns the bytes of each connection into Request
 * objects for one handler. httpBind has to succeed before httpServe, which polls the listener and
 * starts a detached thread per connection. There serveConnection loops: readRequest parses from
 * the connection's buffer, the handler builds a Response, and writeResponse sends it with a fixed
 * length or in chunks. The shared stop flag is looked at between short polls, so waiting threads
 * leave without being woken. A mutex-guarded count of open connections tells httpServe when it may
 * return.
 */
#include "http_server.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#ifndef _WIN32_WINNT
// Has to precede the socket headers, which use it to decide what they declare; WSAPoll is left out
// for targets older than Vista.
#define _WIN32_WINNT 0x0601
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace devengine {

namespace {

#ifdef _WIN32
constexpr Socket kNoSocket = static_cast<Socket>(INVALID_SOCKET);
void closeSocket(Socket s) { ::closesocket(static_cast<SOCKET>(s)); }
// Returns a positive number when the socket is ready, 0 on timeout and a negative number on error;
// callers rely on these three cases on both platforms.
int pollOne(Socket s, short events, int timeoutMs) {
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(s);
    p.events = events;
    return ::WSAPoll(&p, 1, timeoutMs);
}
constexpr int kSendFlags = 0;
#else
constexpr Socket kNoSocket = -1;
void closeSocket(Socket s) { ::close(s); }
int pollOne(Socket s, short events, int timeoutMs) {
    pollfd p{};
    p.fd = s;
    p.events = events;
    return ::poll(&p, 1, timeoutMs);
}
// Makes a send to a departed client return an error instead of raising SIGPIPE, which would end
// the process by default.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
constexpr int kSliceMs = 100;          // how often a waiting connection looks at the stop flag
constexpr int kKeepAliveIdleMs = 5000;  // an idle kept-alive connection is closed after this
constexpr int kReadTimeoutMs = 15000;   // a request that stalls half-way is dropped

std::string lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char holds for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Lives as long as the socket's thread, not just one request, so bytes that arrive ahead of the
// next request are kept in the buffer.
struct Connection {
    Socket sock;
    std::string buffer;  // bytes read but not yet consumed
    const std::atomic<bool>& stop;
};

enum class ReadResult { Data, Closed, Timeout, Stopped };

// Reads more bytes into the buffer, waiting at most timeoutMs.
ReadResult readMore(Connection& c, int timeoutMs) {
    // Time is counted in slices: a 15000 ms limit is 150 polls of 100 ms, with the stop flag
    // checked before each. The count starts afresh on every call, so the limit applies to the gap
    // between arrivals, not to a whole request.
    for (int waited = 0; waited < timeoutMs; waited += kSliceMs) {
        if (c.stop.load()) return ReadResult::Stopped;
        int r = pollOne(c.sock, POLLIN, kSliceMs);
        if (r < 0) return ReadResult::Closed;
        if (r == 0) continue;
        char chunk[16384];
        auto n = ::recv(c.sock, chunk, sizeof chunk, 0);
        // Zero means the peer closed its side and a negative value is an error; both end the
        // connection.
        if (n <= 0) return ReadResult::Closed;
        c.buffer.append(chunk, static_cast<std::size_t>(n));
        return ReadResult::Data;
    }
    return ReadResult::Timeout;
}

bool sendAll(Socket s, std::string_view data) {
    while (!data.empty()) {
        // One call may take only part of the data, so the loop drops what was accepted and goes
        // on. Capping a call at 1 MiB keeps the length within int: a body of 2.5 MiB needs at
        // least three calls.
        auto n = ::send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)),
                        kSendFlags);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

enum class Parse { Ok, Closed, Bad, TooLarge, Unsupported };

// Fills req from the buffer, reading more only when needed. Any result but Ok may leave req half
// filled and the buffer at an unknown position, so the caller must not read another request from
// this connection.
Parse readRequest(Connection& c, Request& req, bool firstOnConnection) {
    std::size_t headerEnd;
    // Applies only while nothing of the request has arrived. Once the buffer holds a byte, the
    // longer read timeout is used, even on a kept-alive connection.
    int idle = firstOnConnection ? kReadTimeoutMs : kKeepAliveIdleMs;
    while ((headerEnd = c.buffer.find("\r\n\r\n")) == std::string::npos) {
        // Checked only while the blank line is still missing; body bytes that came along with a
        // complete header do not count.
        if (c.buffer.size() > kMaxHeaderBytes) return Parse::TooLarge;
        auto r = readMore(c, c.buffer.empty() ? idle : kReadTimeoutMs);
        if (r != ReadResult::Data) return Parse::Closed;
    }
    // The views below point into c.buffer, so everything needed from them must be copied out
    // before the erase further down.
    std::string_view head(c.buffer.data(), headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    auto sp1 = requestLine.find(' ');
    auto sp2 = requestLine.rfind(' ');
    // Splits at the first and last space: in "GET /a HTTP/1.1" they are at 3 and 6, so the target
    // is the two characters from 4. With a single space both positions are equal and the line is
    // refused.
    if (sp1 == std::string_view::npos || sp2 == sp1) return Parse::Bad;
    req.method = std::string(requestLine.substr(0, sp1));
    req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string version(requestLine.substr(sp2 + 1));
    if (version.rfind("HTTP/1.", 0) != 0 || req.target.empty()) return Parse::Bad;
    req.headers.clear();
    // Kept among the headers under a key with a leading control byte; wantsKeepAlive looks it up
    // by the same key.
    req.headers["\x01version"] = version;
    // The head excludes the closing blank line, so its last header has no line break after it:
    // find then gives npos, the line runs to the end, and the loop stops. A request without
    // headers skips the loop.
    while (lineEnd != std::string_view::npos && lineEnd < head.size()) {
        std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return Parse::Bad;
        // A repeated header overwrites the earlier one, so the last value counts.
        req.headers[lower(std::string(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    c.buffer.erase(0, headerEnd + 4);

    std::string rawPath = req.target.substr(0, req.target.find('?'));
    if (!decodePath(rawPath, req.path)) return Parse::Bad;

    // Only bodies measured by Content-Length are read. With any transfer encoding the end of the
    // body is unknown here, so the request is refused and the connection closed.
    if (!req.header("transfer-encoding").empty()) return Parse::Unsupported;
    std::size_t length = 0;
    std::string cl = req.header("content-length");
    if (!cl.empty()) {
        // Digits only and at most 12 of them, so stoull can neither throw nor overflow.
        if (cl.find_first_not_of("0123456789") != std::string::npos || cl.size() > 12) return Parse::Bad;
        length = static_cast<std::size_t>(std::stoull(cl));
        if (length > kMaxBodyBytes) return Parse::TooLarge;
    }
    if (length > c.buffer.size() && lower(req.header("expect")) == "100-continue")
        sendAll(c.sock, "HTTP/1.1 100 Continue\r\n\r\n");  // curl otherwise waits a second
    while (c.buffer.size() < length) {
        if (readMore(c, kReadTimeoutMs) != ReadResult::Data) return Parse::Closed;
    }
    // Takes exactly the announced length; bytes beyond it belong to the next request and stay in
    // the buffer.
    req.body = c.buffer.substr(0, length);
    c.buffer.erase(0, length);
    return Parse::Ok;
}

// HTTP/1.0 clients must ask for a kept connection, while later 1.x versions keep it unless they
// send "close".
bool wantsKeepAlive(const Request& req) {
    std::string conn = lower(req.header("connection"));
    if (req.header("\x01version") == "HTTP/1.0") return conn == "keep-alive";
    return conn != "close";
}

// Returns false when the connection can no longer be used. A HEAD request gets the same headers as
// a GET, including the length of the body that is left out.
bool writeResponse(Socket s, const Request& req, const Response& res, bool keepAlive) {
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
    head += "Content-Type: " + res.contentType + "\r\n";
    for (const auto& [name, value] : res.headers) head += name + ": " + value + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    bool headOnly = req.method == "HEAD";
    if (res.stream) {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        if (!sendAll(s, head)) return false;
        if (headOnly) return true;
        bool alive = true;
        // Each piece goes out as its size in hex, a line break, the data and another line break:
        // 16 bytes are announced as "10". After a failed send, alive stays false and later pieces
        // are turned away without touching the socket.
        res.stream([&](std::string_view piece) {
            if (!alive) return false;
            if (piece.empty()) return true;  // an empty chunk would end the body
            char size[24];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            std::string frame = size;
            frame.append(piece);
            frame += "\r\n";
            alive = sendAll(s, frame);
            return alive;
        });
        // The zero-size chunk marks the end of the body; without it the client would keep waiting
        // on a kept-alive connection.
        return alive && sendAll(s, "0\r\n\r\n");
    }
    head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n\r\n";
    if (headOnly) return sendAll(s, head);
    return sendAll(s, head + res.body);
}

Response plainError(int status, const std::string& message) {
    Response r;
    r.status = status;
    r.body = message + "\n";
    return r;
}

std::string peerName(const sockaddr_storage& addr) {
    // The question mark remains for an address family other than IPv4 and IPv6.
    char host[INET6_ADDRSTRLEN] = "?";
    if (addr.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, host, sizeof host);
    } else if (addr.ss_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, host, sizeof host);
    }
    return host;
}

struct Tracker {
    std::mutex mutex;
    int open = 0;
};

// Owns the socket: every way out of the loop leads to the single close at the end.
void serveConnection(Socket sock, std::string remote, const Handler& handler,
                     const std::atomic<bool>& stop) {
    Connection c{sock, {}, stop};
    bool first = true;
    for (;;) {
        Request req;
        req.remote = remote;
        Parse p = readRequest(c, req, first);
        first = false;
        if (p == Parse::Closed) break;
        if (p != Parse::Ok) {
            int status = p == Parse::TooLarge ? 413 : p == Parse::Unsupported ? 501 : 400;
            writeResponse(sock, req, plainError(status, reason(status)), false);
            break;
        }
        // Decided before the handler runs because the header announces it. If stop is raised
        // later, the next wait for data ends the connection instead.
        bool keepAlive = wantsKeepAlive(req) && !stop.load();
        Response res = handler(req);
        if (!writeResponse(sock, req, res, keepAlive) || !keepAlive) break;
    }
    closeSocket(sock);
}

}  // namespace

std::string Request::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

// Turns "a%20b" into "a b"; a plus sign is left alone and "%2F" becomes an ordinary slash. On
// false, out holds what was decoded so far. The raw view must not point into out, which is cleared
// first.
bool decodePath(std::string_view raw, std::string& out) {
    out.clear();
    auto hex = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char ch = raw[i];
        if (ch == '%') {
            if (i + 2 >= raw.size()) return false;
            int hi = hex(raw[i + 1]), lo = hex(raw[i + 2]);
            if (hi < 0 || lo < 0) return false;
            ch = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Tested after decoding, so both a raw NUL and "%00" are refused.
        if (ch == '\0') return false;
        out.push_back(ch);
    }
    return true;
}

bool httpBind(HttpServer& server, const std::string& host, int port, std::string& error) {
#ifdef _WIN32
    // A static initialiser runs once per process, so repeated binds share one Winsock start-up and
    // its result.
    static bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        error = "WSAStartup failed";
        return false;
    }
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve host";
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);
    // Tries the resolved addresses in order and keeps the first that binds and listens. A host
    // name with both IPv6 and IPv4 addresses therefore gets one listener, not two.
    for (addrinfo* a = found; a; a = a->ai_next) {
        auto s = static_cast<Socket>(::socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        if (s == kNoSocket) continue;
        int yes = 1;
#ifdef _WIN32
        // Exclusive use: a port another program holds must fail to bind.
        ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&yes), sizeof yes);
#else
        // SO_REUSEADDR only lets us rebind past TIME_WAIT; a live listener
        // on the port still makes bind fail (no SO_REUSEPORT on purpose).
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
        if (::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 && ::listen(s, 64) == 0) {
            // Asks the system for the real port, which differs from the requested one when that
            // was 0.
            sockaddr_storage local{};
            socklen_t len = sizeof local;
            ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
            server.port = local.ss_family == AF_INET6
                              ? ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port);
            server.listenSocket = s;
            server.bound = true;
            return true;
        }
        closeSocket(s);
    }
    error = "address in use or not available";
    return false;
}

void httpServe(HttpServer& server, const Handler& handler, const std::atomic<bool>& stop) {
    auto tracker = std::make_shared<Tracker>();
    while (!stop.load()) {
        int r = pollOne(server.listenSocket, POLLIN, kSliceMs);
        // A timeout or a failed poll just leads back to the stop check.
        if (r <= 0) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        auto s = static_cast<Socket>(
            ::accept(server.listenSocket, reinterpret_cast<sockaddr*>(&peer), &len));
        if (s == kNoSocket) continue;
        // Turns off Nagle's algorithm, so small streamed chunks are not held back to be merged
        // with later ones.
        int yes = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
        {
            // Counted before the thread starts; otherwise the shutdown wait could see zero while a
            // new connection was still on its way.
            std::lock_guard lock(tracker->mutex);
            ++tracker->open;
        }
        // The tracker is captured as a shared pointer, so the counter still exists for a thread
        // that outlasts httpServe.
        std::thread([s, remote = peerName(peer), &handler, &stop, tracker] {
            serveConnection(s, remote, handler, stop);
            std::lock_guard lock(tracker->mutex);
            --tracker->open;
        }).detach();
    }
    closeSocket(server.listenSocket);
    server.bound = false;
    // Connections notice the stop flag within one slice; a stream in
    // progress stops at its next piece.
    for (int i = 0; i < 30; ++i) {
        {
            std::lock_guard lock(tracker->mutex);
            // Returns as soon as the last connection is done; 30 rounds of 100 ms limit the wait
            // to about three seconds.
            if (tracker->open == 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
}

}  // namespace devengine
