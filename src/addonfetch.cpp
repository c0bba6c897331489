#include "addonpkg.h"

// Downloads and archives come with the file fetching module; until then every path that
// needs the network or a package says so plainly.
namespace {
Error notYet() { return Error::make("add-on downloads are not available yet in this build"); }
}  // namespace

Result<addonCatalog> fetchCatalog() { return {{}, notYet()}; }
Result<addonManifest> fetchAndSwap(const fs::path&, const catalogEntry&) { return {{}, notYet()}; }
Result<addonManifest> unpackAddon(const fs::path&, const fs::path&, const std::string&) { return {{}, notYet()}; }
