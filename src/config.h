#pragma once
// The install folder and the settings file config.json.
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "error.h"

namespace fs = std::filesystem;

struct config {
    std::string Version;
    std::string Model;
    std::string ModelName;
    int64_t Port = 0;
    int64_t Ctx = 0;
    std::string Installed;
    std::string TermsAccepted;
    bool LAN = false;
    std::string Key;
};

fs::path installDir();
fs::path configPath();
Result<config> loadConfig();
Error saveConfig(const config& c);
// Decoding and encoding on their own, for the file and for tests.
Result<config> decodeConfig(const std::string& json);
std::string encodeConfig(const config& c);

// Absolute, cleaned path equality, with case compared as the file system does (ignored on
// Windows, exact on Linux).
bool samePath(const fs::path& a, const fs::path& b);
Error copyFile(const fs::path& src, const fs::path& dst);
// A rename tried 8 times, half a second apart on the clock: a scan or an indexer may hold a
// file a moment. Tests fail it through sys::testFaults().renameFails, by target path.
std::error_code renameRetried(const fs::path& from, const fs::path& to);

// RFC 3339 with seconds and the local offset ("Z" when it is zero).
std::string rfc3339(std::time_t t, long offsetSeconds);
std::string nowStamp();

// Whole-file helpers; errors name the path.
Result<std::string> readFile(const fs::path& p);
Error writeFile(const fs::path& p, std::string_view data);
