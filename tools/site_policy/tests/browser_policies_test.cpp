// Our Linux policy file: what the browsers read from it, and reading it back.
#include "browser_policies.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using namespace site_policy;

TEST(PolicyFile, ListsTheOriginsUnderBothPolicyNames) {
  std::vector<std::string> origins = {"https://shop.example", "http://10.0.0.5:8080"};
  std::string text = policy_file_text(origins);
  EXPECT_EQ(nlohmann::json::parse(text),
            nlohmann::json({{"LoopbackNetworkAllowedForUrls", origins},
                            {"LocalNetworkAccessAllowedForUrls", origins}}));
  EXPECT_EQ(origins_in_policy_file(text), origins);
  EXPECT_TRUE(sets_allowed_site_policy(text));
}

TEST(PolicyFile, ReadingBackTakesEachOriginOnceFromEitherList) {
  EXPECT_EQ(
      origins_in_policy_file(R"({"LocalNetworkAccessAllowedForUrls": ["https://a", "https://b"],
                                       "LoopbackNetworkAllowedForUrls": ["https://b", "https://c"]})"),
      (std::vector<std::string>{"https://b", "https://c", "https://a"}));
  EXPECT_TRUE(origins_in_policy_file("{}").empty());
  for (std::string_view broken :
       {"", "[]", "{", R"({"LoopbackNetworkAllowedForUrls": "https://a"})",
        R"({"LoopbackNetworkAllowedForUrls": [1]})"}) {
    SCOPED_TRACE(broken);
    EXPECT_THROW(origins_in_policy_file(broken), std::runtime_error);
  }
}

TEST(PolicyFile, OtherFilesSettingTheListsAreKnown) {
  EXPECT_TRUE(sets_allowed_site_policy(R"({"LocalNetworkAccessAllowedForUrls": []})"));
  EXPECT_FALSE(sets_allowed_site_policy(R"({"HomepageLocation": "https://shop.example"})"));
  EXPECT_FALSE(sets_allowed_site_policy("not json"));
}

}  // namespace
