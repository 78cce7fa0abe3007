// The folders made for the browsers' policies are readable by the users who
// run the browsers, whatever the umask of the administrator who made them.
#include "readable_folders.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "temporary_folder.hpp"

namespace {

namespace fs = std::filesystem;

// umask is per process, so the strict mask is undone when the scope ends instead of leaking into
// later tests.
class RestoredUmask {
 public:
  explicit RestoredUmask(mode_t mask) : before_(::umask(mask)) {}
  ~RestoredUmask() { ::umask(before_); }

 private:
  mode_t before_;
};

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Keeps the permission, setuid, setgid and sticky bits, dropping the file type.
  return status.st_mode & 07777;
}

TEST(ReadableFolders, MadeFoldersAre0755UnderAStrictUmaskAndOthersKeepTheirs) {
  TemporaryFolder scratch;
  fs::path existing = scratch.path() / "etc";
  fs::create_directory(existing);
  fs::permissions(existing, fs::perms::owner_all);
  {
    // Under 077, mkdir alone would make 0700 folders; the 0755 checked below shows the chmod.
    RestoredUmask strict(077);
    site_policy::make_readable_folders(existing / "opt/chrome/policies/managed");
    // A second call over folders that now exist must not throw.
    site_policy::make_readable_folders(existing / "opt/chrome/policies/managed");  // made already
  }
  for (const char* made :
       {"opt", "opt/chrome", "opt/chrome/policies", "opt/chrome/policies/managed"}) {
    EXPECT_EQ(mode_of(existing / made), 0755u) << made;
  }
  // The existing parent keeps its 0700: only folders the call made are changed.
  EXPECT_EQ(mode_of(existing), 0700u);
}

TEST(ReadableFolders, AFileInTheWayIsReported) {
  TemporaryFolder scratch;
  fs::path file = scratch.path() / "etc";
  { std::ofstream(file) << "not a folder"; }
  // mkdir of "etc" fails with EEXIST, and as "etc" is no directory this is thrown rather than
  // taken as made.
  EXPECT_THROW(site_policy::make_readable_folders(file / "firefox/policies"), std::system_error);
}

}  // namespace
