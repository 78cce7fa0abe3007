// labelserver-allow-site: lets chosen web sites reach this workstation's label
// print service without the browser asking its user first, through a managed
// policy file of our own for each Chromium-family browser. Other files in
// those folders are never written.
//   labelserver-allow-site add ORIGIN...
//   labelserver-allow-site remove ORIGIN...
//   labelserver-allow-site list
// LABELSERVER_POLICY_ROOT, when set, stands for the file system's root.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "browser_policies.hpp"
#include "private_file.hpp"
#include "site_origin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace site_policy;

constexpr const char* program = "labelserver-allow-site";
constexpr const char* usage =
    "usage: labelserver-allow-site add ORIGIN... | remove ORIGIN... | list\n"
    "  ORIGIN: https://HOST or http://HOST, with :PORT when not the scheme's own";

fs::path root() {
  const char* given = std::getenv("LABELSERVER_POLICY_ROOT");
  return given && *given ? fs::path(given) : fs::path("/");
}

fs::path our_file(const Browser& browser) {
  return root() / browser.linux_managed_folder / policy_file_name;
}

// The origins approved now: every one of our files' together, so that a file
// lost or left behind is made whole by the next change.
std::vector<std::string> approved_origins() {
  std::vector<std::string> origins;
  for (const Browser& browser : browsers) {
    fs::path file = our_file(browser);
    auto text = certificate::read_file_if_readable(file);
    if (!text) continue;
    std::vector<std::string> listed;
    try {
      listed = origins_in_policy_file(*text);
    } catch (const std::exception& failure) {
      throw std::runtime_error(file.string() + " is not a policy file of ours (" + failure.what() +
                               "); remove it to start again");
    }
    for (std::string& origin : listed) {
      if (std::find(origins.begin(), origins.end(), origin) == origins.end()) {
        origins.push_back(std::move(origin));
      }
    }
  }
  return origins;
}

void write_policy_files(const std::vector<std::string>& origins) {
  for (const Browser& browser : browsers) {
    fs::path file = our_file(browser);
    if (origins.empty()) {
      std::error_code ignored;
      fs::remove(file, ignored);
      continue;
    }
    fs::create_directories(file.parent_path());
    certificate::write_file_atomically(file, policy_file_text(origins),
                                       certificate::FileReaders::anyone);
  }
}

// A browser takes a list policy from one of the files in its folder only, so
// another file setting the same list hides ours or is hidden by it.
void warn_about_other_files() {
  for (const Browser& browser : browsers) {
    fs::path folder = root() / browser.linux_managed_folder;
    std::error_code failure;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, failure)) {
      if (entry.path().filename() == policy_file_name || entry.path().extension() != ".json") {
        continue;
      }
      auto text = certificate::read_file_if_readable(entry.path());
      if (text && sets_allowed_site_policy(*text)) {
        std::cerr << program << ": warning: " << entry.path().string()
                  << " lists allowed sites too, and " << browser.name
                  << " takes one file's list only: add the sites to that file instead\n";
      }
    }
  }
}

// The command's origins, or nothing after saying why each refused one is.
std::optional<std::vector<std::string>> given_origins(const std::vector<std::string>& texts) {
  SiteListParse parsed = parse_site_list(texts);
  if (auto* refused = std::get_if<RefusedSites>(&parsed)) {
    for (const std::string& reason : refused->reasons)
      std::cerr << program << ": " << reason << "\n";
    std::cerr << program << ": nothing was changed\n";
    return std::nullopt;
  }
  return std::get<SiteList>(parsed).origins;
}

int add(const std::vector<std::string>& texts) {
  auto given = given_origins(texts);
  if (!given) return 1;
  std::vector<std::string> origins = approved_origins();
  for (const std::string& origin : *given) {
    bool known = std::find(origins.begin(), origins.end(), origin) != origins.end();
    if (!known) origins.push_back(origin);
    std::cout << program << ": " << origin << (known ? " was approved already" : " approved")
              << "\n";
  }
  write_policy_files(origins);
  std::cout << program << ": " << origins.size() << (origins.size() == 1 ? " site" : " sites")
            << " approved for " << browser_names() << "\n";
  warn_about_other_files();
  return 0;
}

int remove(const std::vector<std::string>& texts) {
  auto given = given_origins(texts);
  if (!given) return 1;
  std::vector<std::string> origins = approved_origins();
  for (const std::string& origin : *given) {
    auto found = std::find(origins.begin(), origins.end(), origin);
    std::cout << program << ": " << origin
              << (found == origins.end() ? " was not approved" : " no longer approved") << "\n";
    if (found != origins.end()) origins.erase(found);
  }
  write_policy_files(origins);
  std::cout << program << ": " << origins.size() << (origins.size() == 1 ? " site" : " sites")
            << " approved for " << browser_names() << "\n";
  return 0;
}

int list() {
  for (const std::string& origin : approved_origins()) std::cout << origin << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  if (arguments.empty()) {
    std::cerr << usage << "\n";
    return 2;
  }
  std::string command = arguments.front();
  arguments.erase(arguments.begin());
  try {
    if (command == "list" && arguments.empty()) return list();
    if (command == "add" && !arguments.empty()) return add(arguments);
    if (command == "remove" && !arguments.empty()) return remove(arguments);
  } catch (const std::exception& failure) {
    std::cerr << program << ": " << failure.what() << "\n";
    return 1;
  }
  std::cerr << usage << "\n";
  return 2;
}
