// A small HTTP/1.1 server for the development engine: one thread per
// connection, keep-alive, fixed-length and chunked responses. Debian ships
// cpp-httplib only as a Linux shared library, so the Windows build of the
// engine cannot use it; this one serves both platforms the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devengine {

struct Request {
    std::string method;
    std::string target;                          // as sent, with the query
    std::string path;                            // percent-decoded, without the query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string remote;                          // peer address, for the log

    std::string header(const std::string& lowerName) const;
};

// Sends one piece of a chunked body; false once the client has gone.
using ChunkWriter = std::function<bool(std::string_view)>;

struct Response {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is produced by this function and sent chunked.
    std::function<void(const ChunkWriter&)> stream;
};

using Handler = std::function<Response(const Request&)>;

#ifdef _WIN32
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif

struct HttpServer {
    Socket listenSocket{};
    bool bound = false;
    int port = 0;  // the port actually bound (useful with port 0)
};

// Binds and listens on host:port. A port that another socket holds fails.
bool httpBind(HttpServer& server, const std::string& host, int port, std::string& error);

// Accepts connections until stop becomes true, then closes the listening
// socket and gives open connections a moment to finish.
void httpServe(HttpServer& server, const Handler& handler, const std::atomic<bool>& stop);

// Percent-decodes a URL path; false for a malformed escape or a NUL.
bool decodePath(std::string_view raw, std::string& out);

}  // namespace devengine
