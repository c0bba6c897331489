// download 1 GiB over loopback: download against curl from the same test server and file.
#include <sys/resource.h>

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
        std::fclose(f);
    }
    testsrv::FileServer srv(dir / "srv");
    asset a{"big.bin", srv.url("/big.bin"), static_cast<int64_t>(total), std::string(64, '0')};
    console::setOutput([](std::string_view) {});
    fs::path part = dir / "big.bin.part";
    Error err;
    double tOurs = seconds([&] { err = downloadOnce(a, part, "bench"); });
    struct rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    fs::remove(part);
    std::string out = "'" + (dir / "curl.bin").string() + "'";
    double tCurl = seconds([&] { std::system(("curl -s -o " + out + " " + a.URL).c_str()); });
    double mb = static_cast<double>(total) / 1e6;
    std::printf("download 1 GiB over loopback: download %.0f MB/s, curl %.0f MB/s, peak memory %.0f MB\n", mb / tOurs,
                mb / tCurl, static_cast<double>(ru.ru_maxrss) / 1024.0);
    fs::remove_all(dir);
    return err ? 1 : 0;
}
