#pragma once
// The hardware survey: processor, memory, the graphics adapter with the most video memory,
// and free space where the installation goes. Every probe is best effort.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sys.h"

struct hardware {
    std::string GPU;
    double VRAMGB = 0;  // 2^30-byte units
    double RAMGB = 0;   // 2^30-byte units
    double FreeGB = 0;  // 10^9-byte units
    std::string CPU;
    int Threads = 0;
};

hardware detectHardware(const std::filesystem::path& dir);

// The rules on their own, over what the platform reported.
uint64_t adapterMemory(const sys::DisplayAdapter& a);
// Fills GPU and VRAMGB from the adapters in the order the system listed them.
void chooseAdapter(const std::vector<sys::DisplayAdapter>& adapters, hardware& h);
// The root whose free space is asked for on Windows: "C:\", "\\server\share\", or "\".
std::string volumeRoot(const std::string& path);
