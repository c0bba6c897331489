/*
 * Gathers the constants that tell this edition apart, so other code can name its programs, folders
 * and addresses without spelling them out. The constexpr values are fixed here, while the extern
 * ones and the functions get their values in edition.cpp.
 */
#pragma once
// The edition's names, numbers and fixed texts. Data only.
#include <array>
#include <string>
#include <string_view>

namespace edition {
inline constexpr std::string_view productName = "Corvane AI Company Sunmere Bible";
// driveAddons compares this with an entry's MinApp. setupUserAgent repeats the number, so the two
// change together.
inline constexpr std::string_view productVersion = "1.4.0";
inline constexpr std::string_view makerName = "Corvane AI Company";
// Has no extension; runLaunch adds ".exe" in its message.
inline constexpr std::string_view setupName = "RezudezARCompany-ZirededUroza-Setup";
inline constexpr std::string_view setupUserAgent = "RezudezARCompany-ZirededUroza-Setup/1.4.0";
#if defined(_WIN32)
inline constexpr std::string_view exeName = "ZirededUroza.exe";
// Used both to build the engine's path and to recognise its process when stopping, so a renamed
// engine file must be renamed here too.
inline constexpr std::string_view engineExe = "llama-server.exe";
#else
inline constexpr std::string_view exeName = "zirededuroza";
inline constexpr std::string_view engineExe = "llama-server";
#endif
inline constexpr std::array<std::string_view, 2> installPath = {"RezudezAR", "ZirededUroza"};
inline constexpr std::array<std::string_view, 2> legacyNames = {"Sunmere Bible", "Corvane AI Sunmere Bible"};
inline constexpr std::string_view stopScheme = "vevavuroredu-vida";
inline constexpr std::string_view addonScheme = "zirededuroza-addon";
inline constexpr std::string_view editionID = "sunmere-bible";
inline constexpr std::array<std::string_view, 1> builtinAddons = {"bible"};
inline constexpr std::string_view openerName = "Corvane AI Company Sunmere Bible Setup";
inline constexpr std::string_view uninstKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RezudezAR.ZirededUroza";
// drive.cpp spells the same folder name in its own literals, so a change has to be made in both
// places.
inline constexpr std::string_view driveFolder = "Sunmere-Files";
inline constexpr std::string_view storePrefix = "zaruzavuz.izera";
inline constexpr int port = 8644;
inline constexpr int ctxSize = 8192;

// Build settings (see CMakeLists.txt).
extern const std::string_view makerSite;       // scheme and host
extern const std::string_view supportAddress;
std::string makerHost();   // makerSite without its scheme
std::string addonBase();   // makerSite + "/download/addons/"
std::string addonsPage();  // makerSite + "/sunmere/add-ons/"

// Fixed texts, carried unchanged.
const std::string& termsSummary();
// These return references to texts that are loaded on first use and kept until the program ends.
const std::string& eulaText();
const std::string& noticesText();
}  // namespace edition
