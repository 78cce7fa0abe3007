#include "firefox_policies.hpp"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "site_origin.hpp"

namespace site_policy {

namespace {

// The administrator's file keeps the order of its members when we write it back.
using Json = nlohmann::ordered_json;
using Key = std::function<std::string(std::string_view)>;

std::string host_key(std::string_view entry) {
  return comparable_entry(entry);
}
std::string file_key(std::string_view entry) {
  return std::string(entry);
}

bool holds(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Where one of our lists sits in the file: policies.OBJECT.LIST.
struct ListPlace {
  const char* object;
  const char* list;
};
constexpr ListPlace skip_domains_place = {"LocalNetworkAccess", "SkipDomains"};
constexpr ListPlace certificates_place = {"Certificates", "Install"};

std::string name_of(const ListPlace& place) {
  return std::string("policies.") + place.object + "." + place.list;
}

// The list as the file has it, or nothing where the file has none yet.
// Throws when a member on the way is something other than what Firefox reads.
const Json* list_in(const Json& policies, const ListPlace& place) {
  auto object = policies.find(place.object);
  if (object == policies.end()) return nullptr;
  if (!object->is_object()) {
    throw std::runtime_error(std::string("policies.") + place.object + " is not an object");
  }
  auto list = object->find(place.list);
  if (list == object->end()) return nullptr;
  if (!list->is_array()) throw std::runtime_error(name_of(place) + " is not a list");
  return &*list;
}

struct ListOutcome {
  std::vector<std::string> ours;
  bool removed = false;
  bool added = false;
};

// The list rule of every browser's list, on a JSON array: our entries no
// longer wanted go (the last of each recorded one is ours: ours came after
// what was there), a wanted entry missing is added at the end.
ListOutcome merge_list(Json& list, const std::vector<std::string>& ours,
                       const std::vector<std::string>& wanted, const Key& key) {
  ListOutcome outcome;
  std::vector<std::string> recorded, wanted_keys;
  for (const std::string& entry : ours) recorded.push_back(key(entry));
  for (const std::string& entry : wanted) wanted_keys.push_back(key(entry));

  std::vector<std::string> found;  // keys of ours still in the list
  for (size_t i = list.size(); i-- > 0;) {
    if (!list[i].is_string()) continue;
    std::string entry = key(list[i].get<std::string>());
    if (!holds(recorded, entry) || holds(found, entry)) continue;
    found.push_back(entry);
    if (!holds(wanted_keys, entry)) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      outcome.removed = true;
    }
  }
  std::vector<std::string> present;
  for (const Json& entry : list) {
    if (entry.is_string()) present.push_back(key(entry.get<std::string>()));
  }
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (holds(present, wanted_keys[i])) {
      if (holds(found, wanted_keys[i])) outcome.ours.push_back(wanted[i]);
      continue;
    }
    list.push_back(wanted[i]);
    present.push_back(wanted_keys[i]);
    outcome.ours.push_back(wanted[i]);
    outcome.added = true;
  }
  return outcome;
}

// One of our lists brought to wanted inside policies; what it left empty
// through our removals goes, and nothing is made for an empty wanted.
ListOutcome change_place(Json& policies, const ListPlace& place,
                         const std::vector<std::string>& ours,
                         const std::vector<std::string>& wanted, const Key& key) {
  if (!list_in(policies, place) && wanted.empty()) return {};
  Json& object = policies[place.object];
  Json& list = object[place.list];
  if (list.is_null()) list = Json::array();
  ListOutcome outcome = merge_list(list, ours, wanted, key);
  if (outcome.removed && list.empty()) {
    object.erase(place.list);
    if (object.empty()) policies.erase(place.object);
  }
  return outcome;
}

std::vector<std::string> texts_in(const Json& record, const char* name) {
  std::vector<std::string> texts;
  auto list = record.find(name);
  if (list == record.end()) return texts;
  if (!list->is_array()) throw std::runtime_error(std::string(name) + " is not a list");
  for (const Json& entry : *list) {
    if (!entry.is_string()) throw std::runtime_error(std::string(name) + " holds a non-text");
    texts.push_back(entry.get<std::string>());
  }
  return texts;
}

}  // namespace

FirefoxPolicyChange plan_firefox_policies(const std::optional<std::string>& current,
                                          const FirefoxEntries& ours,
                                          const FirefoxEntries& wanted) {
  Json file = Json::object();
  if (current) {
    file = Json::parse(*current, nullptr, false);
    if (file.is_discarded()) throw std::runtime_error("it is not JSON");
    if (!file.is_object()) throw std::runtime_error("it is not a JSON object");
  }
  Json& policies = file["policies"];
  if (policies.is_null()) policies = Json::object();
  if (!policies.is_object()) throw std::runtime_error("policies is not an object");
  // Both lists are checked before either changes.
  list_in(policies, skip_domains_place);
  list_in(policies, certificates_place);

  ListOutcome hosts =
      change_place(policies, skip_domains_place, ours.skip_domains, wanted.skip_domains, host_key);
  ListOutcome files =
      change_place(policies, certificates_place, ours.certificates, wanted.certificates, file_key);

  FirefoxPolicyChange change;
  change.ours = {hosts.ours, files.ours};
  change.changed = hosts.removed || hosts.added || files.removed || files.added;
  if (!change.changed) {
    change.text = current;
    return change;
  }
  bool only_ours_were_there = policies.empty() && file.size() == 1;
  if (!only_ours_were_there || !(hosts.removed || files.removed)) change.text = file.dump(2) + "\n";
  return change;
}

std::string firefox_record_text(const FirefoxEntries& ours) {
  Json record = Json::object();
  record[skip_domains_place.list] = ours.skip_domains;
  record[certificates_place.list] = ours.certificates;
  return record.dump(2) + "\n";
}

FirefoxRecordReading firefox_record_of(std::string_view text) {
  Json record = Json::parse(text, nullptr, false);
  if (!record.is_object()) throw std::runtime_error("it is not a JSON object");
  FirefoxRecordReading reading;
  for (std::string& host : texts_in(record, skip_domains_place.list)) {
    if (is_site_host(host)) {
      reading.ours.skip_domains.push_back(std::move(host));
    } else {
      reading.dropped.push_back("SkipDomains holds \"" + host +
                                "\", which is not a host name of an approved site");
    }
  }
  for (std::string& path : texts_in(record, certificates_place.list)) {
    if (is_certificate_path(path)) {
      reading.ours.certificates.push_back(std::move(path));
    } else {
      reading.dropped.push_back("Install holds \"" + path +
                                "\", which is not the absolute path of a file");
    }
  }
  return reading;
}

bool is_certificate_path(std::string_view path) {
  return path.starts_with('/') && path.size() > 1 &&
         std::none_of(path.begin(), path.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace site_policy
