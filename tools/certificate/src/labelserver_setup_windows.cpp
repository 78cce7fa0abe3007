// labelserver-setup.exe: what the Windows installer does on the machine, as
// LocalSystem. "install" writes the configuration, makes the local authority
// (once) and the server's pair (renewed when due) in the state folder, and
// puts the authority into the machine's trusted roots; "uninstall" takes all
// of that away again and is safe to repeat. Both bring the browsers' lists of
// sites approved for loopback access (Firefox's of their host names) to what
// the installer asked: install to its ALLOWED_SITES, when given; uninstall to
// none of ours. Install has Firefox read the machine's Root store, where no
// policy says otherwise; uninstall takes that policy of ours away.
#include <windows.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "allowed_sites_windows.hpp"
#include "browser_policies.hpp"
#include "certificate_files.hpp"
#include "configuration_update.hpp"
#include "host_name.hpp"
#include "pem_text.hpp"
#include "platform/windows_text.hpp"
#include "private_file.hpp"
#include "root_store_windows.hpp"
#include "security_descriptor_windows.hpp"
#include "setup_command.hpp"
#include "site_origin.hpp"
#include "state_folder_windows.hpp"

namespace {

using namespace certificate;
namespace fs = std::filesystem;

constexpr const char* program = "labelserver-setup";

std::string name_of(const fs::path& path) {
  return platform::narrow(path.native());
}

fs::path authority_folder(const fs::path& state) {
  return state / L"authority";
}

std::string der_of(X509* certificate) {
  int length = i2d_X509(certificate, nullptr);
  if (length <= 0) throw_openssl_failure("cannot encode the authority");
  std::string der(static_cast<size_t>(length), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_X509(certificate, &out) != length) throw_openssl_failure("cannot encode the authority");
  return der;
}

// An installation pushed to many machines has no one reading its standard
// error: a refusal goes to the Application event log too, where the
// administrator looks for why the package failed.
void report_refusal(const std::string& reason) {
  std::cerr << program << ": " << reason << "\n";
  HANDLE log = ::RegisterEventSourceW(nullptr, L"labelserver-setup");
  if (log == nullptr) return;
  std::wstring text = platform::widen(std::string(program) + ": " + reason);
  const wchar_t* strings[] = {text.c_str()};
  ::ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
  ::DeregisterEventSource(log);
}

void say_what_changed(const site_policy::AllowedSitesOutcome& outcome) {
  std::cout << program << ": wrote " << outcome.added << " and removed " << outcome.removed
            << " entries of ours in the site lists of " << site_policy::browser_names() << "\n";
}

// Firefox finds the authority in the machine's Root store only while it reads that store.
void say_firefox_roots(bool wanted) {
  if (site_policy::set_firefox_machine_roots(wanted)) {
    std::cout << program << ": " << (wanted ? "set" : "removed") << " Firefox's policy "
              << platform::narrow(site_policy::firefox_machine_roots_value()) << "\n";
  }
}

// The sites the installation asks for, into sites (left empty when it asks
// for none: ours stay as they are); false after reporting them refused.
bool take_sites(const InstallCommand& command, std::optional<std::vector<std::string>>& sites) {
  if (!command.allowed_sites) return true;
  auto parsed = site_policy::parse_site_list(*command.allowed_sites);
  if (auto* refused = std::get_if<site_policy::RefusedSites>(&parsed)) {
    std::string reasons = "ALLOWED_SITES refused, nothing was installed:";
    for (const std::string& reason : refused->reasons) reasons += " " + reason + ";";
    reasons.back() = '.';
    report_refusal(reasons);
    return false;
  }
  sites = std::get<site_policy::SiteList>(parsed).origins;
  if (sites->empty()) sites.reset();  // blanks only: as if not given
  return true;
}

int check(const InstallCommand& command) {
  std::optional<std::vector<std::string>> sites;
  if (!take_sites(command, sites)) return 1;
  // Whatever the machine's file holds, the values given are refused for the same reasons.
  ConfigurationUpdate update = update_configuration(std::nullopt, command.choice);
  if (auto* refused = std::get_if<RefusedConfiguration>(&update)) {
    report_refusal(refused->reason);
    return 1;
  }
  std::cout << program << ": the installation's values are accepted\n";
  return 0;
}

int install(const InstallCommand& command) {
  // Refused values stop the installation before anything on the machine changes.
  std::optional<std::vector<std::string>> sites;
  if (!take_sites(command, sites)) return 1;
  const fs::path state = state_folder();
  const fs::path configuration = state / L"configuration.txt";
  ConfigurationUpdate update =
      update_configuration(read_file_if_readable(configuration), command.choice);
  if (auto* refused = std::get_if<RefusedConfiguration>(&update)) {
    report_refusal(refused->reason);
    return 1;
  }

  make_protected_folder(state, state_folder_access);
  make_protected_folder(authority_folder(state), authority_folder_access);
  if (auto* write = std::get_if<WriteConfiguration>(&update)) {
    write_file_atomically(configuration, write->text, FileReaders::anyone);
  }
  auto now = Clock::now();
  AuthorityOutcome authority = ensure_authority(authority_folder(state), host_name(), now);
  ServerPairOutcome pair = ensure_server_pair(authority.authority, state, now);
  int replaced = trust_authority(der_of(authority.authority.certificate.get()));

  std::cout << program << ": " << (authority.created ? "created" : "kept") << " the authority, "
            << (pair.reason == RenewalReason::none ? "kept" : "wrote") << " the server's pair in "
            << name_of(state) << " (valid until " << pair.valid_until << ")";
  if (replaced > 0) {
    std::cout << ", and replaced " << replaced
              << (replaced == 1 ? " earlier authority" : " earlier authorities")
              << " in the machine's Root store";
  }
  std::cout << "\n";
  say_firefox_roots(true);
  if (sites) say_what_changed(site_policy::set_allowed_sites(*sites));
  return 0;
}

int uninstall() {
  say_what_changed(site_policy::set_allowed_sites({}));
  say_firefox_roots(false);
  const fs::path state = state_folder();
  std::optional<std::string> der;
  if (auto pem = read_file_if_readable(authority_folder(state) / authority_certificate_file)) {
    if (X509Ptr certificate = first_certificate(*pem)) der = der_of(certificate.get());
  }
  int removed = remove_our_authorities(der);
  remove_folder_tree(state);
  std::cout << program << ": removed " << removed << (removed == 1 ? " authority" : " authorities")
            << " of ours from the machine's Root store, and " << name_of(state) << "\n";
  return 0;
}

std::vector<std::string> arguments_of(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(platform::narrow(argv[i]));
  return arguments;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetupCommand command = parse_setup_command(arguments_of(argc, argv));
  if (auto* error = std::get_if<UsageError>(&command)) {
    std::cerr << program << ": " << error->reason << "\n" << setup_usage << "\n";
    return 2;
  }
  try {
    if (auto* installation = std::get_if<InstallCommand>(&command)) {
      return install(*installation);
    }
    if (auto* checking = std::get_if<CheckCommand>(&command)) return check(checking->values);
    return uninstall();
  } catch (const std::exception& failure) {
    std::cerr << program << ": " << failure.what() << "\n";
    return 1;
  }
}
