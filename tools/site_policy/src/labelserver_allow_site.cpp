// labelserver-allow-site: lets chosen web sites reach this workstation's label
// print service without the browser asking its user first, through a managed
// policy file of our own for each Chromium-family browser, and through
// entries of ours in Firefox's one policies file, beside the administrator's.
//   labelserver-allow-site add ORIGIN...
//   labelserver-allow-site remove ORIGIN...
//   labelserver-allow-site list
// and, for the package's maintainer scripts:
//   labelserver-allow-site firefox-trust CERTIFICATE_FILE
//   labelserver-allow-site firefox-withdraw
// LABELSERVER_POLICY_ROOT, when set, stands for the file system's root.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "browser_policies.hpp"
#include "firefox_policies.hpp"
#include "policy_lock.hpp"
#include "private_file.hpp"
#include "readable_folders.hpp"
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

fs::path firefox_file() {
  return root() / firefox_policy_file;
}

// Ours alone, beside the package's configuration: the lock every change
// takes, and which entries of Firefox's file are ours.
fs::path lock_file() {
  return root() / "etc/labelserver/allowed-sites.lock";
}
fs::path firefox_record_file() {
  return root() / "etc/labelserver/firefox-entries.json";
}

void warn(const std::string& text) {
  std::cerr << program << ": warning: " << text << "\n";
}

void write_readable(const fs::path& file, const std::string& text) {
  make_readable_folders(file.parent_path());
  certificate::write_file_atomically(file, text, certificate::FileReaders::anyone);
}

// The origins approved now: every one of our files' together, so that a file
// lost or left behind is made whole by the next change.
std::vector<std::string> approved_origins() {
  std::vector<std::string> origins;
  for (const Browser& browser : browsers) {
    fs::path file = our_file(browser);
    auto text = certificate::read_file_if_readable(file);
    if (!text) continue;
    PolicyFileReading listed;
    try {
      listed = origins_in_policy_file(*text);
    } catch (const std::exception& failure) {
      throw std::runtime_error(file.string() + " is not a policy file of ours (" + failure.what() +
                               "); remove it to start again");
    }
    for (const std::string& reason : listed.dropped) {
      warn(file.string() + ": " + reason + "; it is left out");
    }
    for (std::string& origin : listed.origins) {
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
    write_readable(file, policy_file_text(origins));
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
        warn(entry.path().string() + " lists allowed sites too, and " + std::string(browser.name) +
             " takes one file's list only: add the sites to that file instead");
      }
    }
  }
}

// Firefox's file as it is, and which of its entries are ours.
struct FirefoxState {
  std::optional<std::string> text;
  FirefoxEntries recorded;
  // A policies.json in Firefox's installation that a file of ours would hide.
  std::optional<fs::path> hidden;
  bool record_dropped = false;  // entries were left out of the record read
};

FirefoxState read_firefox() {
  FirefoxState state;
  state.text = certificate::read_file_if_readable(firefox_file());
  if (!state.text) {
    for (std::string_view file : firefox_distribution_files) {
      std::error_code ignored;
      if (fs::exists(root() / file, ignored)) state.hidden = root() / file;
    }
  }
  auto record = certificate::read_file_if_readable(firefox_record_file());
  if (!record) return state;
  try {
    FirefoxRecordReading reading = firefox_record_of(*record);
    for (const std::string& reason : reading.dropped) {
      warn(firefox_record_file().string() + ": " + reason + "; it is left out");
    }
    state.recorded = reading.ours;
    state.record_dropped = !reading.dropped.empty();
  } catch (const std::exception& failure) {
    throw std::runtime_error(firefox_record_file().string() + " is not a record of ours (" +
                             failure.what() + "); remove it to start again");
  }
  return state;
}

// What Firefox's file becomes, found before any file is written: a file the
// entries cannot be merged into stops the whole command.
std::optional<FirefoxPolicyChange> plan_firefox(const FirefoxState& state,
                                                const FirefoxEntries& wanted) {
  if (state.hidden) {
    warn("Firefox left alone: it reads " + state.hidden->string() + ", which a file at " +
         firefox_file().string() +
         " would hide (Firefox reads that one alone once it exists); move those policies there, "
         "then run this again");
    return std::nullopt;
  }
  try {
    return plan_firefox_policies(state.text, state.recorded, wanted);
  } catch (const std::exception& failure) {
    throw std::runtime_error(firefox_file().string() + " cannot take Firefox's entries (" +
                             failure.what() + "); it is left as it is and nothing was changed");
  }
}

void write_firefox_record(const FirefoxEntries& ours) {
  if (ours.skip_domains.empty() && ours.certificates.empty()) {
    std::error_code ignored;
    fs::remove(firefox_record_file(), ignored);
    return;
  }
  write_readable(firefox_record_file(), firefox_record_text(ours));
}

void append_missing(std::vector<std::string>& to, const std::vector<std::string>& from) {
  for (const std::string& entry : from) {
    if (std::find(to.begin(), to.end(), entry) == to.end()) to.push_back(entry);
  }
}

void write_firefox(const FirefoxState& state, const FirefoxPolicyChange& change) {
  if (change.changed) {
    // Every entry about to be written is recorded first, so that an
    // interruption leaves no entry of ours taken for the administrator's.
    FirefoxEntries both = state.recorded;
    append_missing(both.skip_domains, change.ours.skip_domains);
    append_missing(both.certificates, change.ours.certificates);
    if (both != state.recorded) write_firefox_record(both);
    if (change.text) {
      write_readable(firefox_file(), *change.text);
    } else {
      std::error_code ignored;
      fs::remove(firefox_file(), ignored);
    }
  }
  if (change.ours != state.recorded || state.record_dropped) write_firefox_record(change.ours);
}

// The origins approved from now on, in every browser's policies.
void approve_only(const std::vector<std::string>& origins, const FirefoxState& state,
                  const std::vector<std::string>& certificates) {
  auto firefox = plan_firefox(state, {origin_hosts(origins), certificates});
  write_policy_files(origins);
  if (firefox) write_firefox(state, *firefox);
}

void say_approved(const std::vector<std::string>& origins) {
  std::cout << program << ": " << origins.size() << (origins.size() == 1 ? " site" : " sites")
            << " approved for " << browser_names() << "\n";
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
  PolicyLock lock(lock_file(), PolicyLock::Kind::exclusive);
  std::vector<std::string> origins = approved_origins();
  FirefoxState firefox = read_firefox();
  std::vector<std::string> said;
  for (const std::string& origin : *given) {
    bool known = std::find(origins.begin(), origins.end(), origin) != origins.end();
    if (!known) origins.push_back(origin);
    said.push_back(origin + (known ? " was approved already" : " approved"));
  }
  approve_only(origins, firefox, firefox.recorded.certificates);
  for (const std::string& line : said) std::cout << program << ": " << line << "\n";
  say_approved(origins);
  warn_about_other_files();
  return 0;
}

int remove(const std::vector<std::string>& texts) {
  auto given = given_origins(texts);
  if (!given) return 1;
  PolicyLock lock(lock_file(), PolicyLock::Kind::exclusive);
  std::vector<std::string> origins = approved_origins();
  FirefoxState firefox = read_firefox();
  std::vector<std::string> said;
  for (const std::string& origin : *given) {
    auto found = std::find(origins.begin(), origins.end(), origin);
    said.push_back(origin + (found == origins.end() ? " was not approved" : " no longer approved"));
    if (found != origins.end()) origins.erase(found);
  }
  approve_only(origins, firefox, firefox.recorded.certificates);
  for (const std::string& line : said) std::cout << program << ": " << line << "\n";
  say_approved(origins);
  return 0;
}

int list() {
  PolicyLock lock = PolicyLock::shared_if_readable(lock_file());
  for (const std::string& origin : approved_origins()) std::cout << origin << "\n";
  return 0;
}

// Firefox on Linux does not read the system's certificate store: the
// package's postinst lists its authority in Firefox's own policy.
int firefox_trust(const std::string& certificate) {
  fs::path path = fs::path(certificate).lexically_normal();
  if (!is_certificate_path(path.string()) || !fs::is_regular_file(path)) {
    std::cerr << program << ": " << certificate
              << " is not a certificate file (give its absolute path)\n";
    return 1;
  }
  PolicyLock lock(lock_file(), PolicyLock::Kind::exclusive);
  FirefoxState firefox = read_firefox();
  approve_only(approved_origins(), firefox, {path.string()});
  std::cout << program << ": Firefox trusts " << path.string() << " (" << firefox_file().string()
            << ")\n";
  return 0;
}

// Takes every entry of ours out of Firefox's file, the approved sites' and
// the authority's, and leaves the Chromium family's files as they are: the
// package's prerm, while this program is still there to do it.
int firefox_withdraw() {
  PolicyLock lock(lock_file(), PolicyLock::Kind::exclusive);
  FirefoxState firefox = read_firefox();
  firefox.hidden.reset();  // nothing is written where there is no file
  auto change = plan_firefox(firefox, {});
  write_firefox(firefox, *change);
  std::cout << program << ": no entries of ours are left in " << firefox_file().string() << "\n";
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
    if (command == "firefox-trust" && arguments.size() == 1) return firefox_trust(arguments[0]);
    if (command == "firefox-withdraw" && arguments.empty()) return firefox_withdraw();
  } catch (const std::exception& failure) {
    std::cerr << program << ": " << failure.what() << "\n";
    return 1;
  }
  std::cerr << usage << "\n";
  return 2;
}
