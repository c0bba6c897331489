// sha256 1 GiB: fileSHA256 against sha256sum and openssl on the same file, cache warm.
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "integrity.h"

namespace {
// Wall time of one call, on the steady clock so that a change of the system time can't distort it.
double seconds(const std::function<void()>& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}
}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path file = std::filesystem::path(argc > 1 ? argv[1] : ".") / "sha256-bench.bin";
    const size_t total = size_t(1) << 30;
    // A file of the right length left by an earlier run is used again; otherwise it is written
    // anew.
    if (!std::filesystem::exists(file) || std::filesystem::file_size(file) != total) {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::vector<unsigned char> buf(1 << 20);
        uint32_t x = 1;
        // The buffer size divides the total evenly: 1024 blocks of 1 MiB make exactly 2^30 bytes,
        // which the length test above relies on.
        for (size_t i = 0; i < total; i += buf.size()) {
            // The generator's state carries over from block to block, and the fixed start value
            // gives the same file on each run.
            for (auto& c : buf) c = static_cast<unsigned char>((x = x * 1664525u + 1013904223u) >> 24);
            std::fwrite(buf.data(), 1, buf.size(), f);
        }
        std::fclose(f);
    }
    std::string q = "'" + file.string() + "'";
    // One pass of each warms the page cache; the second is timed.
    std::system(("cat " + q + " >/dev/null").c_str());
    std::string ours;
    double tOurs = seconds([&] { ours = fileSHA256(file).value; });
    double tSum = seconds([&] { std::system(("sha256sum " + q + " >/dev/null").c_str()); });
    double tSsl = seconds([&] { std::system(("openssl dgst -sha256 " + q + " >/dev/null").c_str()); });
    // Decimal megabytes, about 1073.7 for the file, so a run of 2 seconds prints as 537 MB/s.
    double mb = static_cast<double>(total) / 1e6;
    std::printf("sha256 1 GiB: fileSHA256 %.0f MB/s, sha256sum %.0f MB/s, openssl %.0f MB/s\n", mb / tOurs, mb / tSum,
                mb / tSsl);
    std::filesystem::remove(file);
    // The exit code tells only whether fileSHA256 returned a full-length digest; the digests of
    // the three tools aren't compared.
    return ours.size() == 64 ? 0 : 1;
}
