/*
 * Checks which local addresses are offered to other devices and in what order, then the JSON that
 * carries them. The interfaces are made up by nic and mapped, so results don't depend on the
 * machine running the tests.
 */
#include "laninfo.h"

#include <gtest/gtest.h>

namespace {
sys::NetInterface nic(std::string name, std::vector<std::vector<uint8_t>> addrs, bool up = true, bool lo = false) {
    return {std::move(name), up, lo, std::move(addrs)};
}
// Builds the 16-byte IPv6 form of an IPv4 address: ten zero bytes, two of 255, then the four IPv4
// bytes, as in ::ffff:10.9.8.7.
std::vector<uint8_t> mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    std::vector<uint8_t> v(16, 0);
    v[10] = v[11] = 255;
    v[12] = a, v[13] = b, v[14] = c, v[15] = d;
    return v;
}
}  // namespace

TEST(LocalIPs, Ranking) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        std::vector<sys::NetInterface> ifs;
        V want;
    } cases[] = {
        {"wireless first", {nic("Ethernet", {{10, 0, 0, 5}}), nic("Wi-Fi", {{192, 168, 1, 20}})}, V{"192.168.1.20", "10.0.0.5"}},
        {"wifi beats wired 192", {nic("Ethernet", {{192, 168, 1, 20}}), nic("Wi-Fi", {{192, 168, 1, 30}})}, V{"192.168.1.30", "192.168.1.20"}},
        {"virtual last", {nic("vEthernet (WSL)", {{172, 20, 0, 1}}), nic("Ethernet", {{172, 16, 5, 5}})}, V{"172.16.5.5", "172.20.0.1"}},
        {"vpn anywhere", {nic("Office VPN Adapter", {{192, 168, 9, 9}}), nic("LAN", {{172, 31, 0, 2}})}, V{"172.31.0.2", "192.168.9.9"}},
        {"stable ties", {nic("A", {{10, 1, 1, 1}}), nic("B", {{10, 2, 2, 2}})}, V{"10.1.1.1", "10.2.2.2"}},
        {"nothing usable",
         {nic("Down", {{192, 168, 0, 2}}, false), nic("lo", {{127, 0, 0, 1}}, true, true),
          nic("v6", {std::vector<uint8_t>(16, 0x20)}), nic("ll", {{169, 254, 3, 4}}), nic("cgn", {{100, 64, 0, 1}}),
          nic("pub", {{8, 8, 8, 8}}), nic("edge", {{172, 32, 0, 1}})},
         V{}},
        {"ipv4-mapped counts", {nic("wlan0", {mapped(10, 9, 8, 7)})}, V{"10.9.8.7"}},
    };
    for (const auto& c : cases) EXPECT_EQ(rankAddresses(c.ifs), c.want) << c.what;
}

TEST(LanInfo, JsonShape) {
    config c;
    c.Port = 8644;
    EXPECT_EQ(lanInfoJSON(c, {"1.2.3.4"}), R"({"lan":false,"port":8644})");
    c.LAN = true;
    // LAN alone isn't enough: without a key the output stays the same as when it is off.
    EXPECT_EQ(lanInfoJSON(c, {"1.2.3.4"}), R"({"lan":false,"port":8644})") << "lan set but no key";
    c.Key = "AbCdEfGhIjKlMnOp";
    // With no addresses the "ips" member is left out, not written as an empty list.
    EXPECT_EQ(lanInfoJSON(c, {}), R"({"lan":true,"port":8644})");
    EXPECT_EQ(lanInfoJSON(c, {"192.168.1.2", "10.0.0.1"}), R"({"lan":true,"ips":["192.168.1.2","10.0.0.1"],"port":8644})");
}
