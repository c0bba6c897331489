#pragma once
// What Setup fetches: the file records, the fixed catalogue and the recommendation.
#include <cstdint>
#include <string>
#include <vector>

// One file that Setup fetches; every download, drive copy and check is driven by one.
struct asset {
    std::string Name;    // plain file name, also its name on an installation drive
    std::string URL;
    int64_t Size = 0;    // exact size in bytes
    std::string SHA256;  // 64 hex digits
};

struct model : asset {
    std::string Label;
    std::string Short;
    double MinVRAM = 0;  // 2^30-byte units; 0 = never by video memory
    double MinRAM = 0;
    std::string Explains;
};

// The model catalogue, largest first.
const std::vector<model>& models();
// The engine archive for this platform.
const asset& engine();
