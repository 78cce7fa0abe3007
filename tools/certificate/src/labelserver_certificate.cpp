// labelserver-certificate AUTHORITY_DIR STATE_DIR: the machine's local
// authority (made once) and the server's pair signed by it (renewed when due),
// for the Linux package's installation scripts.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "certificate_files.hpp"
#include "host_name.hpp"

namespace {

using namespace certificate;
namespace fs = std::filesystem;

constexpr const char* program = "labelserver-certificate";

// Made owner-only: the folder holds the authority's key.
void make_authority_folder(const fs::path& folder) {
  // Success means the folder is new; a folder that already existed keeps whatever mode it has.
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // The umask may have taken bits from mkdir's mode; this is the mode meant.
    if (::chmod(folder.c_str(), 0700) != 0) {
      throw std::system_error(errno, std::generic_category(),
                              "cannot set the mode of " + folder.string());
    }
    return;
  }
  // EEXIST only says something is at the path, so the next line still checks that it is a folder.
  if (errno != EEXIST) {
    throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
  }
  if (!fs::is_directory(folder)) throw std::runtime_error(folder.string() + " is not a folder");
}

std::string pair_names(const fs::path& folder) {
  return (folder / server_certificate_file).string() + " and " +
         (folder / server_key_file).string();
}

std::string report(const fs::path& authority_folder, const AuthorityOutcome& authority,
                   const fs::path& state_folder, const ServerPairOutcome& pair) {
  // A kept pair is reported on its own, with the expiry read from the file already there.
  if (pair.reason == RenewalReason::none) {
    return "kept " + pair_names(state_folder) + " (valid until " + pair.valid_until + ")";
  }
  std::string line;
  if (authority.created) {
    line = "created the authority " + (authority_folder / authority_certificate_file).string() +
           " and ";
  }
  line += "wrote " + pair_names(state_folder) + " (valid until " + pair.valid_until + ")";
  // The "replacing" clause is left out for an unreadable pair and whenever the authority was just
  // created.
  if (!authority.created && pair.reason != RenewalReason::unreadable) {
    line += std::string(", replacing a pair that was ") + std::string(describe(pair.reason));
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 is for wrong usage; 1 for any failure after that.
  if (argc != 3) {
    std::cerr << "usage: " << program << " AUTHORITY_DIR STATE_DIR\n";
    return 2;
  }
  const fs::path authority_folder = argv[1];
  const fs::path state_folder = argv[2];
  try {
    // Only the authority folder is created here; a missing state folder stops the run before
    // anything is written.
    if (!fs::is_directory(state_folder)) {
      throw std::runtime_error("the state folder " + state_folder.string() + " does not exist");
    }
    make_authority_folder(authority_folder);
    // One instant serves both the authority and the pair, so their validity windows start
    // together.
    auto now = Clock::now();
    AuthorityOutcome authority = ensure_authority(authority_folder, host_name(), now);
    ServerPairOutcome pair = ensure_server_pair(authority.authority, state_folder, now);
    std::cout << program << ": " << report(authority_folder, authority, state_folder, pair) << "\n";
    std::cout.flush();
    // A failed write of the report, such as to a closed standard output, turns the exit status
    // into 1 even though the files were written.
    return std::cout ? 0 : 1;
  } catch (const std::exception& failure) {
    std::cerr << program << ": " << failure.what() << "\n";
    return 1;
  }
}
