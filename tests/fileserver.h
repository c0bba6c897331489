#pragma once
// A loopback file server for tests: serves the files of one folder with Range support and,
// per request, can misbehave (drop after N bytes, ignore Range, stall, answer a status, or
// redirect). Runs in its own threads inside the test process (Winsock under Wine).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsrv {

// What the server does with one request. The defaults serve the file properly.
struct Plan {
    int status = 0;              // answer this status with a short body instead of the file
    std::string location;        // redirect here (status 302 unless status is set)
    bool ignoreRange = false;    // answer 200 with the whole file even when asked for a range
    int64_t dropAfter = -1;      // close the connection after this many body bytes
    int64_t stallAfter = -1;     // after this many body bytes send nothing more, keep the connection open
    int64_t rangeFrom = -1;      // answer a range request from this byte instead of the one asked for
    int64_t extraBytes = 0;      // send this many bytes past the file's end (counted in Content-Length)
    bool noReason = false;       // a status line without reason phrase, as HTTP/2 gives none
    int delayMs = 0;             // wait this long before the answer's head
    int trickleMs = 0;           // send the body one byte at a time, this long apart
};

struct Seen {
    std::string method, path, range, userAgent;
};

class FileServer {
public:
    // Binds 127.0.0.1 on port (0: any free port) and serves root.
    explicit FileServer(std::filesystem::path root, int port = 0);
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    // The next `times` requests for path (-1: all of them) follow plan.
    void plan(const std::string& path, const Plan& p, int times = 1);
    std::vector<Seen> requests();
    void clearRequests();
    void clearPlans();

private:
    void acceptLoop();
    void serve(intptr_t sock);
    Plan take(const std::string& path);

    std::filesystem::path root_;
    intptr_t listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable stopped_;
    std::map<std::string, std::deque<std::pair<Plan, int>>> plans_;
    std::vector<Seen> seen_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace testsrv
