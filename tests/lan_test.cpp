/*
 * Feeds raw links to parseLink and compares the action's Kind and Key; unrecognised links, even an
 * empty one, must give "stop", while a lan-on link with a bad key gives "invalid" and no key.
 */
#include "lan.h"

#include <gtest/gtest.h>

TEST(ParseLink, Table) {
    // Twenty characters, between the refused lengths 15 and 65. Its mixed case must survive
    // although LAN-ON matches in any case, and %41 must decode to its first letter, A.
    const std::string k20 = "AbcdEfghIjklMnopQrsT";
    struct Case {
        std::string link, kind, key;
    } cases[] = {
        {"vevavuroredu-vida:now", "stop", ""},
        {"vevavuroredu-vida:anything", "stop", ""},
        {"other:lan-of", "stop", ""},
        {"", "stop", ""},
        {"vevavuroredu-vida:lan-off/", "lan-off", ""},
        {"vevavuroredu-vida://LAN-OFF", "lan-off", ""},
        {"vevavuroredu-vida:\"lan-off\"", "lan-off", ""},
        {"lan-off", "lan-off", ""},
        {"vevavuroredu-vida:LAN-ON-" + k20, "lan-on", k20},
        {"vevavuroredu-vida:lan-on-%41bcdEfghIjklMnopQrsT", "lan-on", k20},
        {"vevavuroredu-vida:lan-on-" + std::string(15, 'a'), "invalid", ""},
        {"vevavuroredu-vida:lan-on-" + std::string(65, 'a'), "invalid", ""},
        {"vevavuroredu-vida:lan-on-abcdefgh-ijklmnop", "invalid", ""},
        {"vevavuroredu-vida:lan-on-abcdefgh_ijklmnop", "invalid", ""},
        {"vevavuroredu-vida:lan-on-abcdefghijklmnop%zz", "invalid", ""},
        {"vevavuroredu-vida:lan-on-abcd+efghijklmnop", "invalid", ""},
    };
    for (const auto& c : cases) {
        linkAction a = parseLink(c.link);
        EXPECT_EQ(a.Kind, c.kind) << c.link;
        EXPECT_EQ(a.Key, c.key) << c.link;
    }
}
