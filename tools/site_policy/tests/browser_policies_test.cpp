// Our Linux policy file: what the browsers read from it, and reading it back.
#include "browser_policies.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using namespace site_policy;

TEST(PolicyFile, ListsTheOriginsUnderBothPolicyNames) {
  std::vector<std::string> origins = {"https://shop.example", "http://10.0.0.5:8080"};
  std::string text = policy_file_text(origins);
  // Compared as parsed JSON, so spacing and member order in the written text do not matter.
  EXPECT_EQ(nlohmann::json::parse(text),
            nlohmann::json({{"LoopbackNetworkAllowedForUrls", origins},
                            {"LocalNetworkAccessAllowedForUrls", origins}}));
  EXPECT_EQ(origins_in_policy_file(text).origins, origins);
  EXPECT_TRUE(sets_allowed_site_policy(text));
}

TEST(PolicyFile, ReadingBackTakesEachOriginOnceFromEitherList) {
  EXPECT_EQ(
      origins_in_policy_file(R"({"LocalNetworkAccessAllowedForUrls": ["https://a", "https://b"],
                                       "LoopbackNetworkAllowedForUrls": ["https://b", "https://c"]})")
          .origins,
      (std::vector<std::string>{"https://b", "https://c", "https://a"}));
  // An object with neither list reads as no origins, not as an error.
  EXPECT_TRUE(origins_in_policy_file("{}").origins.empty());
  for (std::string_view broken :
       {"", "[]", "{", R"({"LoopbackNetworkAllowedForUrls": "https://a"})",
        R"({"LoopbackNetworkAllowedForUrls": [1]})"}) {
    SCOPED_TRACE(broken);
    // Text that is not JSON, not an object, or has a list policy that is not a list of strings
    // throws.
    EXPECT_THROW(origins_in_policy_file(broken), std::runtime_error);
  }
}

// Someone edited our file: what is not an origin we would write is left out
// with its reason, and an origin written another way is taken canonical.
TEST(PolicyFile, ReadingBackLeavesOutWhatIsNoApprovedOrigin) {
  PolicyFileReading reading = origins_in_policy_file(
      R"({"LoopbackNetworkAllowedForUrls": ["https://shop.example", "*", "HTTPS://ERP.example:443",
                                             "https://[*.]example.com", "https://shop.example/x"]})");
  EXPECT_EQ(reading.origins,
            (std::vector<std::string>{"https://shop.example", "https://erp.example"}));
  // Of five entries two are kept, the upper-case one canonicalised; the three dropped keep their
  // file order, each reason prefixed with the policy name.
  ASSERT_EQ(reading.dropped.size(), 3u);
  EXPECT_EQ(reading.dropped[0],
            "LoopbackNetworkAllowedForUrls: \"*\" is not a site origin: it has no scheme (give "
            "it as https://HOST or http://HOST)");
  EXPECT_NE(reading.dropped[1].find("wildcards are not taken"), std::string::npos);
  EXPECT_NE(reading.dropped[2].find("it has a path"), std::string::npos);
}

TEST(PolicyFile, OtherFilesSettingTheListsAreKnown) {
  // A list that is present counts as set even when it is empty.
  EXPECT_TRUE(sets_allowed_site_policy(R"({"LocalNetworkAccessAllowedForUrls": []})"));
  EXPECT_FALSE(sets_allowed_site_policy(R"({"HomepageLocation": "https://shop.example"})"));
  // Text that is not JSON answers false rather than throwing.
  EXPECT_FALSE(sets_allowed_site_policy("not json"));
}

}  // namespace
