#pragma once
// A small ZIP reader over zlib: the central directory (ZIP64 sizes included), stored and
// deflated entries, and each entry's CRC-32 and size checked at its end.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "error.h"

struct zipEntry {
    std::string Name;
    uint32_t Mode = 0;  // Unix mode bits when the archive carries them, else 0
    bool Dir = false;
    uint16_t Flags = 0;
    uint16_t Method = 0;
    uint32_t CRC = 0;
    uint64_t CompSize = 0;
    uint64_t Size = 0;
    uint64_t Offset = 0;  // of the local header
};

struct zipArchive {
    std::FILE* f = nullptr;
    uint64_t fileSize = 0;
    std::vector<zipEntry> entries;  // in archive order
    zipArchive() = default;
    zipArchive(const zipArchive&) = delete;
    zipArchive& operator=(const zipArchive&) = delete;
    ~zipArchive();
};

Error zipOpen(const std::filesystem::path& path, zipArchive& out);
// Streams the entry's uncompressed content to sink; a sink error stops it and is returned.
Error zipRead(zipArchive& z, const zipEntry& e, const std::function<Error(const char*, size_t)>& sink);
// The error an entry would give before any of its content is read (encrypted, unknown method).
Error zipSupported(const zipEntry& e);
