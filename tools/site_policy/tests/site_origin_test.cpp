// What an administrator may approve as a site: an origin, canonical, and every
// other text refused with a reason that says what is wrong.
#include "site_origin.hpp"

#include <gtest/gtest.h>

namespace {

using namespace site_policy;

std::string outcome(std::string_view text) {
  OriginParse parsed = parse_site_origin(text);
  if (auto* origin = std::get_if<SiteOrigin>(&parsed)) return origin->text;
  return "refused: " + std::get<RefusedOrigin>(parsed).reason;
}

TEST(SiteOrigin, OriginsAreTakenInCanonicalForm) {
  struct Case {
    std::string_view given;
    std::string_view canonical;
  };
  const Case cases[] = {
      {"https://shop.example", "https://shop.example"},
      {"http://erp.example", "http://erp.example"},
      {"HTTPS://Shop.EXAMPLE", "https://shop.example"},
      {"https://shop.example:8443", "https://shop.example:8443"},
      // The scheme's own port is no part of the origin a page reports.
      {"https://shop.example:443", "https://shop.example"},
      {"http://shop.example:80", "http://shop.example"},
      {"http://shop.example:443", "http://shop.example:443"},
      {"https://shop.example:08443", "https://shop.example:8443"},
      {"https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"https://a-b.c-d.example", "https://a-b.c-d.example"},
      {"https://intranet", "https://intranet"},
      {"http://10.0.0.5:8080", "http://10.0.0.5:8080"},
      {"https://[2001:DB8::1]", "https://[2001:db8::1]"},
      {"https://[::1]:9000", "https://[::1]:9000"},
      {"https://[::ffff:10.0.0.5]", "https://[::ffff:10.0.0.5]"},
      {"https://[1:2:3:4:5:6:7:8]", "https://[1:2:3:4:5:6:7:8]"},
      {"https://shop.example:65535", "https://shop.example:65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(outcome(c.given), c.canonical);
  }
}

TEST(SiteOrigin, OtherTextsAreRefusedSayingWhy) {
  struct Case {
    std::string_view given;
    std::string_view reason_holds;
  };
  const Case cases[] = {
      {"", "empty"},
      {"shop.example", "no scheme"},
      {"//shop.example", "no scheme"},
      {"ftp://shop.example", "not https or http"},
      {"wss://shop.example", "not https or http"},
      {"https:shop.example", "no scheme"},
      {"https://", "no host"},
      {"https://:8443", "no host"},
      {"https://shop.example/",
       "a path (give the scheme, host and port alone, as "
       "https://shop.example)"},
      {"https://shop.example/labels", "a path"},
      {"https://shop.example?x=1", "a query"},
      {"https://shop.example#top", "a fragment"},
      {"https://user@shop.example", "names a user"},
      {"https://user:secret@shop.example", "names a user"},
      {"*", "no scheme"},
      {"https://*", "wildcards"},
      {"https://*.example", "wildcards"},
      {"https://[*.]example.com", "wildcards"},
      {"https://shop.example:0", "port"},
      {"https://shop.example:65536", "port"},
      {"https://shop.example:", "port"},
      {"https://shop.example:+80", "port"},
      {"https://shop.example:80a", "port"},
      {"https://shop.example:*", "wildcards"},
      {"https://shop..example", "empty label"},
      {"https://.shop.example", "empty label"},
      {"https://shop.example.", "ends in a dot"},
      {"https://-shop.example", "begins or ends with \"-\""},
      {"https://shop-.example", "begins or ends with \"-\""},
      {"https://shop_1.example", "holds \"_\""},
      {"https://sh%6Fp.example", "holds \"%\""},
      {"https://b\xc3\xbc"
       "cher.example",
       "beyond ASCII"},
      {"https://shop.example\t", "white space"},
      {"https://shop example", "white space"},
      {"https://shop.example\x01", "control character"},
      {"https://256.0.0.1", "IPv4"},
      {"https://10.0.0", "IPv4"},
      {"https://10.0.0.01", "IPv4"},
      {"https://0x7f.1", "IPv4"},
      {"https://1.2.3.4.5", "IPv4"},
      {"https://[::1", "closing"},
      {"https://[::1]x", "follows its IPv6"},
      {"https://[1::2::3]", "IPv6"},
      {"https://[12345::]", "IPv6"},
      {"https://[1:2:3:4:5:6:7:8:9]", "IPv6"},
      {"https://[1:2:3:4:5:6:7]", "IPv6"},
      {"https://[shop.example]", "IPv6"},
      {"https://[::1]:0", "port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::string got = outcome(c.given);
    ASSERT_TRUE(got.starts_with("refused: \"" + std::string(c.given) + "\" is not a site origin: "))
        << got;
    EXPECT_NE(got.find(c.reason_holds), std::string::npos) << got;
  }
}

TEST(SiteOrigin, LongestNamesAndLabels) {
  std::string label63(63, 'a');
  std::string label64(64, 'a');
  EXPECT_EQ(outcome("https://" + label63 + ".example"), "https://" + label63 + ".example");
  EXPECT_NE(outcome("https://" + label64 + ".example").find("longer than 63"), std::string::npos);
  // 4 labels of 63 and the dots between them: 255 characters, past the 253 a name may have.
  std::string long_name = label63 + "." + label63 + "." + label63 + "." + label63;
  EXPECT_NE(outcome("https://" + long_name).find("longer than 253"), std::string::npos);
  std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  EXPECT_EQ(outcome("https://" + longest), "https://" + longest);
}

TEST(SiteList, BlankSeparatedOriginsEachOnceInOrder) {
  auto parsed = parse_site_list(
      "  https://shop.example\thttps://erp.example:8443\r\n HTTPS://SHOP.example:443  ");
  ASSERT_TRUE(std::holds_alternative<SiteList>(parsed));
  EXPECT_EQ(std::get<SiteList>(parsed).origins,
            (std::vector<std::string>{"https://shop.example", "https://erp.example:8443"}));

  auto none = parse_site_list("   ");
  ASSERT_TRUE(std::holds_alternative<SiteList>(none));
  EXPECT_TRUE(std::get<SiteList>(none).origins.empty());
}

TEST(SiteList, AnyBadOriginRefusesTheWholeListNamingEachBadOne) {
  auto parsed =
      parse_site_list("https://shop.example shop.example https://erp.example/ https://ok");
  ASSERT_TRUE(std::holds_alternative<RefusedSites>(parsed));
  const auto& reasons = std::get<RefusedSites>(parsed).reasons;
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_TRUE(reasons[0].starts_with("\"shop.example\" is not a site origin")) << reasons[0];
  EXPECT_TRUE(reasons[1].starts_with("\"https://erp.example/\" is not a site origin"))
      << reasons[1];
}

TEST(SiteList, EntriesOthersWroteCompareByTheirCanonicalForm) {
  EXPECT_EQ(comparable_entry("HTTPS://Shop.Example:443"), "https://shop.example");
  // Patterns that are no origin of ours are compared as they are.
  EXPECT_EQ(comparable_entry("[*.]example.edu"), "[*.]example.edu");
  EXPECT_EQ(comparable_entry("*"), "*");
}

}  // namespace
