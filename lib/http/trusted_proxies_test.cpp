// Which addresses and blocks TRUSTED_PROXIES accepts, and which client each X-Forwarded-For gives.
#include "lib/http/trusted_proxies.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace http {
namespace {

TEST(TrustedProxiesTest, ListsOfAddressesAndBlocks) {
  struct Case {
    const char* list;
    std::vector<const char*> trusted;
    std::vector<const char*> untrusted;
  };
  const Case cases[] = {
      {"", {}, {"127.0.0.1", "::1"}},
      {"127.0.0.1", {"127.0.0.1"}, {"127.0.0.2", "::1"}},
      {" 10.0.0.0/8 , ,192.168.1.0/24",
       {"10.255.0.1", "192.168.1.200"},
       {"11.0.0.1", "192.168.2.1"}},
      {"0.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {"2001:db8::1"}},
      {"::1, fd00::/8", {"::1", "fd12:3456::1", "[fd00::9]"}, {"fe80::1", "127.0.0.1"}},
      {"2001:db8::/127", {"2001:db8::", "2001:db8::1"}, {"2001:db8::2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    auto proxies = TrustedProxies::Parse(c.list);
    // Stops here on failure, since the loops below dereference the result.
    ASSERT_TRUE(proxies) << proxies.error().Message();
    for (const char* address : c.trusted) EXPECT_TRUE(proxies->Contains(*ParseAddress(address)));
    for (const char* address : c.untrusted) EXPECT_FALSE(proxies->Contains(*ParseAddress(address)));
  }
  // In order: a name, a length above 32 for IPv4, one above 128 for IPv6, an empty length,
  // trailing text, a port, and two addresses without a comma, which count as one entry.
  for (const char* bad : {"localhost", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8x",
                          "1.2.3.4:80", "10.0.0.1 10.0.0.2"}) {
    SCOPED_TRACE(bad);
    // The valid first entry shows that one bad entry fails the whole list.
    auto proxies = TrustedProxies::Parse(std::string("127.0.0.1,") + bad);
    ASSERT_FALSE(proxies);
    EXPECT_NE(proxies.error().Message().find(bad), std::string::npos) << proxies.error().Message();
  }
}

TEST(TrustedProxiesTest, TheClientIsTheNearestUntrustedForwardedAddress) {
  const TrustedProxies proxies = TrustedProxies::Parse("127.0.0.1, 10.0.0.0/8").value();
  struct Case {
    const char* peer;
    std::vector<const char*> forwardedFor;  // header lines, in order
    const char* client;
  };
  const Case cases[] = {
      {"127.0.0.1", {}, "127.0.0.1"},
      {"127.0.0.1", {"203.0.113.5"}, "203.0.113.5"},
      // The client may write its own header: only the nearest untrusted hop counts.
      {"127.0.0.1", {"1.1.1.1, 203.0.113.5, 10.0.0.7"}, "203.0.113.5"},
      {"127.0.0.1", {"1.1.1.1", "203.0.113.5 , 10.0.0.7"}, "203.0.113.5"},
      {"127.0.0.1", {"10.0.0.8, 10.0.0.7"}, "10.0.0.8"},
      {"127.0.0.1", {"[2001:db8::1]"}, "2001:db8::1"},
      {"127.0.0.1", {"unknown, 10.0.0.7"}, "10.0.0.7"},
      {"127.0.0.1", {"garbage"}, "127.0.0.1"},
      {"127.0.0.1", {" , "}, "127.0.0.1"},
      // Nobody else may say who the client is.
      {"192.0.2.1", {"203.0.113.5"}, "192.0.2.1"},
  };
  for (const Case& c : cases) {
    // The Host line must be skipped, and the lower-case name below must still match.
    std::vector<HeaderView> headers = {{"Host", "x"}};
    for (const char* value : c.forwardedFor) headers.push_back({"x-forwarded-for", value});
    SCOPED_TRACE(std::string(c.peer) + " " + (c.forwardedFor.empty() ? "" : c.forwardedFor[0]));
    EXPECT_EQ(proxies.ClientAddress(*ParseAddress(c.peer), c.peer, headers), c.client);
  }
}

}  // namespace
}  // namespace http
