#pragma once
// A small reader for .tar.gz archives: zlib undoes the gzip layer; ustar, GNU long names
// and pax path records are understood.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "error.h"

struct tarEntry {
    std::string Name;
    char Type = '0';       // '0' file, '5' folder, '2' symbolic link, '1' hard link, others special
    uint32_t Mode = 0;
    uint64_t Size = 0;
    std::string LinkTarget;
};

struct tarGzReader {
    std::FILE* f = nullptr;
    z_stream z{};
    bool zReady = false;
    bool zEnded = false;
    std::vector<unsigned char> in;
    uint64_t pending = 0;  // content bytes of the current entry not yet read
    uint64_t pad = 0;      // and the padding after them
    tarGzReader() = default;
    tarGzReader(const tarGzReader&) = delete;
    tarGzReader& operator=(const tarGzReader&) = delete;
    ~tarGzReader();
};

Error tarOpen(const std::filesystem::path& path, tarGzReader& r);
// The next entry; false at the archive's end.
Result<bool> tarNext(tarGzReader& r, tarEntry& out);
// Streams the current entry's content to sink.
Error tarRead(tarGzReader& r, const std::function<Error(const char*, size_t)>& sink);
