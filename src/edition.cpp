/*
 * Supplies the edition values that depend on the build or on embedded files. The site and support
 * address can be set by compiler definitions, and the web addresses are built from the site.
 */
#include "edition.h"

#include "embed.h"

#ifndef SUNMERE_MAKER_SITE
#define SUNMERE_MAKER_SITE "https://corvane.example"
#endif
#ifndef SUNMERE_SUPPORT_ADDRESS
#define SUNMERE_SUPPORT_ADDRESS "support@corvane.example"
#endif

namespace edition {
const std::string_view makerSite = SUNMERE_MAKER_SITE;
const std::string_view supportAddress = SUNMERE_SUPPORT_ADDRESS;

std::string makerHost() {
    std::string s(makerSite);
    auto p = s.find("://");
    // A site without "://" is returned whole.
    return p == std::string::npos ? s : s.substr(p + 3);
}

std::string addonBase() { return std::string(makerSite) + "/download/addons/"; }
std::string addonsPage() { return std::string(makerSite) + "/sunmere/add-ons/"; }

const std::string& termsSummary() {
    // Read once, on the first call; the returned reference stays valid afterwards.
    static const std::string t = textFS().read("terms-summary.txt");
    return t;
}
const std::string& eulaText() {
    static const std::string t = textFS().read("EULA.txt");
    return t;
}
const std::string& noticesText() {
    static const std::string t = textFS().read("THIRD-PARTY-NOTICES.txt");
    return t;
}
}  // namespace edition
