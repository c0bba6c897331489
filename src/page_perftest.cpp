// Times the page assembly and a whole page-folder write; the folder is rewritten at every
// engine start, so both must stay far below the engine's own start-up.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "page.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main() {
    const int rounds = 20;
    auto t0 = Clock::now();
    size_t bytes = 0;
    for (int i = 0; i < rounds; ++i) bytes = buildIndexFor({}).value.size();
    double build = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / rounds;

    fs::path base = fs::temp_directory_path() / "sunmere-page-perftest";
    double write = 0;
    for (int i = 0; i < rounds; ++i) {
        fs::remove_all(base);
        auto t1 = Clock::now();
        if (Error e = writeAssets(base)) {
            std::printf("writeAssets failed: %s\n", e.message().c_str());
            return 1;
        }
        write += std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    }
    fs::remove_all(base);
    std::printf("buildIndexFor: %.2f ms for a %zu-byte page (mean of %d)\n", build, bytes, rounds);
    std::printf("writeAssets into a fresh folder: %.2f ms (mean of %d)\n", write / rounds, rounds);
    return 0;
}
