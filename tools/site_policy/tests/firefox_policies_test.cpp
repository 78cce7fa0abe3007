// Firefox's one policies file, shared with the administrator: our entries go
// in beside theirs and come out again exactly, through add, another list of
// sites and removal; a file they cannot go into is refused, not rewritten.
#include "firefox_policies.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "site_origin.hpp"

namespace {

using namespace site_policy;
using Json = nlohmann::ordered_json;
using Texts = std::vector<std::string>;

const std::string ca = "/var/lib/labelserver-authority/ca.pem";

// An administrator's file: other policies, their own hosts and certificate.
const char* administrators = R"({
  "policies": {
    "DisableTelemetry": true,
    "LocalNetworkAccess": {"Enabled": true, "SkipDomains": ["intranet.example", "Shop.Example"]},
    "Certificates": {"ImportEnterpriseRoots": true, "Install": ["/etc/company/root.pem"]}
  },
  "comment": "kept by the IT department"
})";

// The file's text after the change, and the change itself.
struct Applied {
  std::optional<std::string> text;
  FirefoxPolicyChange change;
};

Applied apply(const std::optional<std::string>& text, const FirefoxEntries& ours,
              const FirefoxEntries& wanted) {
  FirefoxPolicyChange change = plan_firefox_policies(text, ours, wanted);
  return {change.text, change};
}

Json policies_in(const std::optional<std::string>& text) {
  return text ? Json::parse(*text) : Json();
}

TEST(FirefoxPolicies, OursGoInBesideTheAdministratorsAndComeOutExactly) {
  // The administrator listed shop.example already (in their own case): it stays theirs.
  Applied added =
      apply(std::string(administrators), {}, {{"shop.example", "erp.example", "10.0.0.5"}, {ca}});
  ASSERT_TRUE(added.change.changed);
  EXPECT_EQ(added.change.ours, (FirefoxEntries{{"erp.example", "10.0.0.5"}, {ca}}));
  Json expected = Json::parse(administrators);
  expected["policies"]["LocalNetworkAccess"]["SkipDomains"] =
      Texts{"intranet.example", "Shop.Example", "erp.example", "10.0.0.5"};
  expected["policies"]["Certificates"]["Install"] = Texts{"/etc/company/root.pem", ca};
  EXPECT_EQ(policies_in(added.text), expected);
  // Members keep their order: the administrator's file still reads as they wrote it.
  EXPECT_LT(added.text->find("DisableTelemetry"), added.text->find("LocalNetworkAccess"));
  EXPECT_LT(added.text->find("\"policies\""), added.text->find("\"comment\""));

  // The same again: nothing to write.
  Applied again =
      apply(added.text, added.change.ours, {{"shop.example", "erp.example", "10.0.0.5"}, {ca}});
  EXPECT_FALSE(again.change.changed);
  EXPECT_EQ(again.text, added.text);
  EXPECT_EQ(again.change.ours, added.change.ours);

  // Another list: only ours change; the administrator adds one after ours meanwhile.
  Json edited = policies_in(added.text);
  edited["policies"]["LocalNetworkAccess"]["SkipDomains"].push_back("late.example");
  Applied replaced = apply(edited.dump(), added.change.ours, {{"10.0.0.5", "wiki.example"}, {ca}});
  EXPECT_EQ(
      policies_in(replaced.text)["policies"]["LocalNetworkAccess"]["SkipDomains"],
      Json(Texts{"intranet.example", "Shop.Example", "10.0.0.5", "late.example", "wiki.example"}));
  EXPECT_EQ(replaced.change.ours, (FirefoxEntries{{"10.0.0.5", "wiki.example"}, {ca}}));

  // All of ours out: the administrator's file as it was, with their later entry.
  Applied removed = apply(replaced.text, replaced.change.ours, {});
  Json restored = Json::parse(administrators);
  restored["policies"]["LocalNetworkAccess"]["SkipDomains"].push_back("late.example");
  EXPECT_EQ(policies_in(removed.text), restored);
  EXPECT_EQ(removed.change.ours, FirefoxEntries{});
}

TEST(FirefoxPolicies, AFileOnlyOursMadeGoesWithOurLastEntry) {
  Applied made = apply(std::nullopt, {}, {{"shop.example"}, {ca}});
  EXPECT_EQ(policies_in(made.text),
            Json::parse(R"({"policies": {"LocalNetworkAccess": {"SkipDomains": ["shop.example"]},
                                         "Certificates": {"Install": [")" +
                        ca + R"("]}}})"));
  // The sites go; the certificate stays, and so does its policy alone.
  Applied sites_gone = apply(made.text, made.change.ours, {{}, {ca}});
  EXPECT_EQ(policies_in(sites_gone.text),
            Json::parse(R"({"policies": {"Certificates": {"Install": [")" + ca + R"("]}}})"));
  Applied gone = apply(sites_gone.text, sites_gone.change.ours, {});
  EXPECT_TRUE(gone.change.changed);
  EXPECT_FALSE(gone.text.has_value());
  // Nothing wanted and no file: none is made.
  EXPECT_FALSE(apply(std::nullopt, {}, {}).text.has_value());
}

TEST(FirefoxPolicies, EntriesOfOursTheAdministratorTookOutOrRewroteAreNotTouched) {
  // Recorded as ours, but the administrator removed the first and lists the
  // second twice: the later one is ours, the earlier theirs.
  std::string text = R"({"policies": {"LocalNetworkAccess": {"SkipDomains":
      ["erp.example", 7, "erp.example"]}}})";
  Applied removed = apply(text, {{"shop.example", "erp.example"}, {}}, {});
  EXPECT_EQ(policies_in(removed.text)["policies"]["LocalNetworkAccess"]["SkipDomains"],
            Json::parse(R"(["erp.example", 7])"));
}

TEST(FirefoxPolicies, AFileTheEntriesCannotGoIntoIsRefusedWithItsReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"{\"policies\": {", "it is not JSON"},
      {"", "it is not JSON"},
      {"[]", "it is not a JSON object"},
      {R"({"policies": []})", "policies is not an object"},
      {R"({"policies": {"LocalNetworkAccess": true}})",
       "policies.LocalNetworkAccess is not an object"},
      {R"({"policies": {"LocalNetworkAccess": {"SkipDomains": "shop.example"}}})",
       "policies.LocalNetworkAccess.SkipDomains is not a list"},
      {R"({"policies": {"Certificates": {"Install": {}}}})",
       "policies.Certificates.Install is not a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      plan_firefox_policies(std::string(c.text), {}, {{"shop.example"}, {ca}});
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& refusal) {
      EXPECT_STREQ(refusal.what(), c.reason);
    }
  }
}

TEST(FirefoxRecord, ReadBackLeavesOutWhatWeWouldNeverHaveWritten) {
  FirefoxEntries ours = {{"shop.example", "10.0.0.5", "2001:db8::1"}, {ca}};
  EXPECT_EQ(firefox_record_of(firefox_record_text(ours)).ours, ours);

  FirefoxRecordReading planted = firefox_record_of(
      R"({"SkipDomains": ["shop.example", "*", "*.example.com", "Shop.Example", "shop.example:8443"],
          "Install": ["relative.pem", "/etc/ok.pem"]})");
  EXPECT_EQ(planted.ours, (FirefoxEntries{{"shop.example"}, {"/etc/ok.pem"}}));
  ASSERT_EQ(planted.dropped.size(), 5u);
  EXPECT_EQ(planted.dropped[0],
            "SkipDomains holds \"*\", which is not a host name of an approved site");
  EXPECT_EQ(planted.dropped[4],
            "Install holds \"relative.pem\", which is not the absolute path of a file");

  for (const char* broken : {"", "[]", R"({"SkipDomains": "a"})", R"({"Install": [1]})"}) {
    SCOPED_TRACE(broken);
    EXPECT_THROW(firefox_record_of(broken), std::runtime_error);
  }
}

TEST(OriginHosts, EachOriginsHostOnceAsAHostListTakesIt) {
  EXPECT_EQ(
      origin_hosts({"https://shop.example", "http://shop.example:8080", "https://erp.example:8443",
                    "http://10.0.0.5:8080", "https://[::1]:9000", "https://[2001:db8::1]"}),
      (Texts{"shop.example", "erp.example", "10.0.0.5", "::1", "2001:db8::1"}));
  for (const char* host : {"shop.example", "10.0.0.5", "::1", "intranet"}) {
    EXPECT_TRUE(is_site_host(host)) << host;
  }
  for (const char* text :
       {"", "*", "*.example.com", "[*.]example.com", "Shop.example", "shop.example:443", "[::1]",
        "https://shop.example", "010.0.0.5", "shop.example/x"}) {
    EXPECT_FALSE(is_site_host(text)) << text;
  }
}

}  // namespace
