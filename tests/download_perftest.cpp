// download 1 GiB over loopback: download against curl from the same test server and file,
// in alternating runs once the file is on disk, the best of three each.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console.h"
#include "download.h"
#include "fileserver.h"
#include "integrity.h"

namespace fs = std::filesystem;

namespace {
double seconds(const std::function<void()>& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}
}  // namespace

int main(int argc, char** argv) {
    fs::path dir = fs::path(argc > 1 ? argv[1] : ".") / "download-bench";
    fs::create_directories(dir / "srv");
    const size_t total = size_t(1) << 30;
    fs::path src = dir / "srv" / "big.bin";
    {
        std::FILE* f = std::fopen(src.c_str(), "wb");
        std::vector<unsigned char> buf(1 << 20);
        uint32_t x = 3;
        for (size_t i = 0; i < total; i += buf.size()) {
            for (auto& c : buf) c = static_cast<unsigned char>((x = x * 1664525u + 1013904223u) >> 24);
            std::fwrite(buf.data(), 1, buf.size(), f);
        }
        // Written back before anything is timed: the first run would otherwise share the disk
        // with a gigabyte of write-back.
        std::fflush(f);
        ::fsync(fileno(f));
        std::fclose(f);
    }
    testsrv::FileServer srv(dir / "srv");
    asset a{"big.bin", srv.url("/big.bin"), static_cast<int64_t>(total), std::string(64, '0')};
    console::setOutput([](std::string_view) {});
    fs::path part = dir / "big.bin.part";
    Error err;
    std::string out = "'" + (dir / "curl.bin").string() + "'";
    double tOurs = 1e9, tCurl = 1e9;
    for (int round = 0; round < 3 && !err; ++round) {
        tOurs = std::min(tOurs, seconds([&] { err = downloadOnce(a, part, "bench"); }));
        fs::remove(part);
        tCurl = std::min(tCurl, seconds([&] { std::system(("curl -s -o " + out + " " + a.URL).c_str()); }));
        fs::remove(dir / "curl.bin");
    }
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    double mb = static_cast<double>(total) / 1e6;
    std::printf("download 1 GiB over loopback, best of 3 alternating runs each: download %.0f MB/s, curl %.0f MB/s "
                "(%.2fx curl), peak memory %.0f MB\n",
                mb / tOurs, mb / tCurl, tCurl / tOurs, static_cast<double>(ru.ru_maxrss) / 1024.0);
    fs::remove_all(dir);
    return err ? 1 : 0;
}
