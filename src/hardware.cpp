/*
 * Measures the computer: memory, free disk space, processor name and the display adapter with the
 * most memory. detectHardware gathers raw values through sys and converts them, and a value the
 * system can't supply leaves its field at the default. Memory is counted in units of 2^30 bytes
 * but disk space in units of 10^9, so the two kinds of figure aren't directly comparable.
 */
#include "hardware.h"

#include <cctype>

#include "error.h"
#include "sys.h"

namespace {
constexpr double kGiB = 1073741824.0;

// Needs at least n bytes in b. The bytes 00 00 00 80 with n = 4 give 0x80000000, which is 2 GiB.
uint64_t littleEndian(const std::vector<uint8_t>& b, size_t n) {
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | b[i];
    return v;
}

// Where free space is asked for: the volume root on Windows; on Linux the nearest folder
// that exists, since the install folder may not exist yet.
std::filesystem::path freeSpaceAt(const std::filesystem::path& dir) {
#if defined(_WIN32)
    return sys::pathFromText(volumeRoot(sys::pathText(dir)));
#else
    std::error_code ec;
    // The walk upwards ends at the root, which is its own parent.
    std::filesystem::path p = std::filesystem::absolute(dir, ec);
    while (!p.empty() && !std::filesystem::exists(p, ec) && p != p.parent_path()) p = p.parent_path();
    return p;
#endif
}
}  // namespace

uint64_t adapterMemory(const sys::DisplayAdapter& a) {
    using K = sys::RegValue::Kind;
    // The 64-bit value is preferred because four bytes can't express 4 GiB or more. An integer
    // here is final even when it is 0.
    if (a.qwMemorySize.kind == K::integer) return a.qwMemorySize.num;
    if (a.qwMemorySize.kind == K::binary && a.qwMemorySize.bytes.size() >= 8) return littleEndian(a.qwMemorySize.bytes, 8);
    if (a.memorySize.kind == K::integer) return a.memorySize.num;
    if (a.memorySize.kind == K::binary && a.memorySize.bytes.size() >= 4) return littleEndian(a.memorySize.bytes, 4);
    return 0;
}

void chooseAdapter(const std::vector<sys::DisplayAdapter>& adapters, hardware& h) {
    for (const auto& a : adapters) {
        double size = static_cast<double>(adapterMemory(a)) / kGiB;
        // Bookkeeping subkeys and small adapters fall out by the threshold; ties keep the first.
        if (size >= 2.0 && size > h.VRAMGB) {
            h.GPU = a.desc;
            h.VRAMGB = size;
        }
    }
}

// "C:\Apps\X" gives "C:\" and "\\srv\share\dir" gives "\\srv\share\". Other paths, and network
// paths lacking a server or share name, give "\", the root of the current drive.
std::string volumeRoot(const std::string& path) {
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return path.substr(0, 2) + "\\";
    if (path.size() >= 2 && sep(path[0]) && sep(path[1])) {
        // \\server\share: the two names after the leading pair.
        size_t server = path.find_first_of("\\/", 2);
        if (server == std::string::npos || server == 2) return "\\";
        size_t share = path.find_first_of("\\/", server + 1);
        if (share == server + 1) return "\\";
        return path.substr(0, share == std::string::npos ? path.size() : share) + "\\";
    }
    return "\\";
}

hardware detectHardware(const std::filesystem::path& dir) {
    hardware h;
    if (auto ram = sys::totalMemory()) h.RAMGB = static_cast<double>(*ram) / kGiB;
    // A figure set in testFaults replaces the real measurement.
    auto free = sys::testFaults().freeBytes ? sys::testFaults().freeBytes : sys::freeSpace(freeSpaceAt(dir));
    if (free) h.FreeGB = static_cast<double>(*free) / 1e9;
    h.CPU = trimSpace(sys::processorName());
    chooseAdapter(sys::displayAdapters(), h);
    return h;
}
