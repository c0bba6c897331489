#pragma once
// The install folder and the settings file config.json.
#include <ctime>
#include <filesystem>
#include <string>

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

// Absolute, cleaned, case-insensitive path equality.
bool samePath(const fs::path& a, const fs::path& b);
// The lower-case form of one character, as path comparison uses it.
char32_t lowerRune(char32_t c);
Error copyFile(const fs::path& src, const fs::path& dst);

// RFC 3339 with seconds and the local offset ("Z" when it is zero).
std::string rfc3339(std::time_t t, long offsetSeconds);
std::string nowStamp();

// Whole-file helpers; errors name the path.
Result<std::string> readFile(const fs::path& p);
Error writeFile(const fs::path& p, std::string_view data);
