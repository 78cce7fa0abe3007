// The authority and the server's pair as files: made once, kept byte for
// byte, renewed exactly when the pair is unusable or about to end, and never
// readable by others.
#include "certificate_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "chain_verification.hpp"
#include "pem_text.hpp"
#include "private_file.hpp"
#include "server_pair.hpp"
#include "temporary_folder.hpp"

namespace {

using namespace certificate;
namespace fs = std::filesystem;

// Every file of a folder with its contents.
using FolderContents = std::map<std::string, std::string>;

// Maps each file name directly in the folder, without descending into subfolders, to its bytes.
// Two snapshots compare equal only if no file was added, removed or changed.
FolderContents contents_of(const fs::path& folder) {
  FolderContents contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    contents[entry.path().filename().string()] = read_whole_file(entry.path());
  }
  return contents;
}

// Keeps only the permission bits, with the file type masked off. A failed stat is reported through
// the expectation.
unsigned mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class CertificateFiles : public ::testing::Test {
 protected:
  // Each test starts from two empty folders under a fresh root. TemporaryFolder removes that root,
  // with everything in it, when the fixture goes.
  void SetUp() override {
    fs::create_directory(authority_folder());
    fs::create_directory(state_folder());
  }

  fs::path authority_folder() const { return root_.path() / "authority"; }
  fs::path state_folder() const { return root_.path() / "state"; }
  fs::path state_file(const char* name) const { return state_folder() / name; }

  AuthorityOutcome authority(Clock::time_point now = Clock::now()) {
    return ensure_authority(authority_folder(), "test-host", now);
  }

  // Places a pair in the state folder as an earlier run (or someone else) left it.
  void place_pair(const ServerPair& pair, const Authority& issuer) {
    // Written as leaf then issuer, the same layout that expect_usable_pair checks later.
    write_whole_file(
        state_file(server_certificate_file),
        certificate_pem(pair.certificate.get()) + certificate_pem(issuer.certificate.get()));
    write_whole_file(state_file(server_key_file), private_key_pem(pair.key.get()));
  }

  // A pair is usable when its chain verifies for localhost against the authority and the key file
  // holds the private key of the chain's first certificate.
  void expect_usable_pair(const Authority& authority) {
    std::string chain = read_whole_file(state_file(server_certificate_file));
    EXPECT_EQ(verify_chain_for(chain, authority.certificate.get(), "localhost"), X509_V_OK);
    X509Ptr leaf = first_certificate(chain);
    EvpPkeyPtr key = private_key(read_whole_file(state_file(server_key_file)));
    // The ASSERT stops this helper before a null pointer can reach X509_check_private_key.
    ASSERT_TRUE(leaf && key);
    EXPECT_EQ(X509_check_private_key(leaf.get(), key.get()), 1);
  }

  TemporaryFolder root_;
};

TEST_F(CertificateFiles, FirstRunMakesTheAuthorityAndAPairThatVerifies) {
  AuthorityOutcome made = authority();
  EXPECT_TRUE(made.created);
  ServerPairOutcome pair = ensure_server_pair(made.authority, state_folder(), Clock::now());
  // With no files present yet, the missing pair is reported as unreadable.
  EXPECT_EQ(pair.reason, RenewalReason::unreadable);
  expect_usable_pair(made.authority);

  // 2024.pem carries the authority after the server's certificate, as ca.pem holds it.
  std::string ca_pem = read_whole_file(authority_folder() / authority_certificate_file);
  std::string chain = read_whole_file(state_file(server_certificate_file));
  ASSERT_GT(chain.size(), ca_pem.size());
  EXPECT_EQ(chain.substr(chain.size() - ca_pem.size()), ca_pem);
  // Nothing but the named files is left behind: no temporary file survives.
  EXPECT_EQ(contents_of(authority_folder()).size(), 2u);
  EXPECT_EQ(contents_of(state_folder()).size(), 2u);
}

TEST_F(CertificateFiles, SecondRunKeepsEverythingByteForByte) {
  {
    // Scoped so the first run's outcome objects are gone before the snapshots are taken; the
    // second run then has only the files to go by.
    AuthorityOutcome first = authority();
    ensure_server_pair(first.authority, state_folder(), Clock::now());
  }
  FolderContents authority_before = contents_of(authority_folder());
  FolderContents state_before = contents_of(state_folder());

  AuthorityOutcome second = authority();
  EXPECT_FALSE(second.created);
  ServerPairOutcome pair = ensure_server_pair(second.authority, state_folder(), Clock::now());
  EXPECT_EQ(pair.reason, RenewalReason::none);
  // A pair that is kept still reports how long it lasts.
  EXPECT_FALSE(pair.valid_until.empty());
  EXPECT_EQ(contents_of(authority_folder()), authority_before);
  EXPECT_EQ(contents_of(state_folder()), state_before);
}

TEST_F(CertificateFiles, PairIsRenewedWhenItEndsWithinThirtyDays) {
  struct Case {
    int days_left;
    RenewalReason expected;
  };
  // Thirty days is the boundary: with 29 left the pair is renewed, with 31 left it is kept. A pair
  // that has already ended is renewed as expiring.
  const Case cases[] = {
      {10, RenewalReason::expiring}, {29, RenewalReason::expiring}, {31, RenewalReason::none},
      {60, RenewalReason::none},     {-5, RenewalReason::expiring},  // already ended
  };
  AuthorityOutcome made = authority();
  const auto now = Clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days_left);
    // Issued long enough ago that days_left of its 397 days remain.
    ServerPair old = make_server_pair(made.authority, now - Days{397 - c.days_left});
    // Overwrites the files of the previous case, so each case starts from its own pair.
    place_pair(old, made.authority);
    FolderContents before = contents_of(state_folder());

    ServerPairOutcome outcome = ensure_server_pair(made.authority, state_folder(), now);
    EXPECT_EQ(outcome.reason, c.expected);
    if (c.expected == RenewalReason::none) {
      EXPECT_EQ(contents_of(state_folder()), before);
    } else {
      EXPECT_NE(contents_of(state_folder()), before);
      expect_usable_pair(made.authority);
      // The renewed pair must hold: the very next call, with the same clock, keeps it.
      EXPECT_EQ(ensure_server_pair(made.authority, state_folder(), now).reason,
                RenewalReason::none);
    }
  }
}

TEST_F(CertificateFiles, UnusablePairIsReplaced) {
  AuthorityOutcome made = authority();
  Authority stranger = make_authority("elsewhere", Clock::now());
  ServerPair ours = make_server_pair(made.authority, Clock::now());
  ServerPair theirs = make_server_pair(stranger, Clock::now());
  const std::string our_chain =
      certificate_pem(ours.certificate.get()) + certificate_pem(made.authority.certificate.get());
  const std::string our_key = private_key_pem(ours.key.get());

  struct Case {
    const char* what;
    std::optional<std::string> certificate;  // nothing: no file
    std::optional<std::string> key;
    RenewalReason expected;
  };
  // In the three foreign cases the key does match its certificate, so only the check against our
  // authority can reject them. The second case shows that listing our authority after someone
  // else's leaf is not enough.
  const Case cases[] = {
      {"a pair from another authority",
       certificate_pem(theirs.certificate.get()) + certificate_pem(stranger.certificate.get()),
       private_key_pem(theirs.key.get()), RenewalReason::foreign},
      {"another authority's pair carrying our authority in its chain",
       certificate_pem(theirs.certificate.get()) +
           certificate_pem(made.authority.certificate.get()),
       private_key_pem(theirs.key.get()), RenewalReason::foreign},
      {"the authority itself as the server's certificate",
       certificate_pem(made.authority.certificate.get()), private_key_pem(made.authority.key.get()),
       RenewalReason::foreign},
      {"our certificate with another key", our_chain, private_key_pem(theirs.key.get()),
       RenewalReason::key_mismatch},
      {"no key file", our_chain, std::nullopt, RenewalReason::unreadable},
      {"no certificate file", std::nullopt, our_key, RenewalReason::unreadable},
      {"an empty key file", our_chain, "", RenewalReason::unreadable},
      {"a certificate file that is not PEM", "not a certificate\n", our_key,
       RenewalReason::unreadable},
      {"a truncated certificate", our_chain.substr(0, 200), our_key, RenewalReason::unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are removed first, so that the cases meant to lack a file really start without
    // it.
    fs::remove(state_file(server_certificate_file));
    fs::remove(state_file(server_key_file));
    if (c.certificate) write_whole_file(state_file(server_certificate_file), *c.certificate);
    if (c.key) write_whole_file(state_file(server_key_file), *c.key);

    EXPECT_EQ(ensure_server_pair(made.authority, state_folder(), Clock::now()).reason, c.expected);
    // Whatever the reason, the call must leave a usable pair behind.
    expect_usable_pair(made.authority);
  }
}

TEST_F(CertificateFiles, BrokenAuthorityIsMadeAgainAndItsOldPairsReplaced) {
  struct Case {
    const char* what;
    const char* file;
    std::optional<std::string> contents;  // nothing: the file is removed
  };
  const Case cases[] = {
      {"no ca.pem", authority_certificate_file, std::nullopt},
      {"no ca.key", authority_key_file, std::nullopt},
      {"ca.pem not PEM", authority_certificate_file, "garbage"},
      {"ca.key not PEM", authority_key_file, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round starts from a working authority: on the first round a new one, after that the one
    // the previous round made again.
    AuthorityOutcome before = authority();
    ensure_server_pair(before.authority, state_folder(), Clock::now());
    fs::path broken = authority_folder() / c.file;
    if (c.contents) {
      write_whole_file(broken, *c.contents);
    } else {
      fs::remove(broken);
    }

    AuthorityOutcome after = authority();
    EXPECT_TRUE(after.created);
    // The certificates differ, which shows a new authority was made rather than the old one read
    // again.
    EXPECT_NE(X509_cmp(after.authority.certificate.get(), before.authority.certificate.get()), 0);
    // The pair still on disk was signed by the old authority, so it now counts as foreign.
    EXPECT_EQ(ensure_server_pair(after.authority, state_folder(), Clock::now()).reason,
              RenewalReason::foreign);
    expect_usable_pair(after.authority);
  }
}

TEST_F(CertificateFiles, AuthorityWhoseKeyIsAnotherIsMadeAgain) {
  AuthorityOutcome first = authority();
  Authority other = make_authority("other", Clock::now());
  // The certificate file stays as it was; only the key is swapped, and that mismatch alone must
  // force a new authority.
  write_whole_file(authority_folder() / authority_key_file, private_key_pem(other.key.get()));
  EXPECT_TRUE(authority().created);
}

// Whatever umask the caller runs under, keys are owner-only and the
// certificates readable by all.
TEST_F(CertificateFiles, FilesGetTheirModesUnderAnyUmask) {
  // A umask of 0 masks nothing, and 077 masks every group and other bit. Under both, the modes
  // must still come out exactly 0600 and 0644.
  for (mode_t mask : {022, 0, 077}) {
    SCOPED_TRACE(mask);
    fs::remove_all(authority_folder());
    fs::remove_all(state_folder());
    fs::create_directory(authority_folder());
    fs::create_directory(state_folder());
    // The umask is process-wide, which is why it is restored straight after the files are made.
    mode_t previous = ::umask(mask);
    AuthorityOutcome made = authority();
    ensure_server_pair(made.authority, state_folder(), Clock::now());
    ::umask(previous);

    EXPECT_EQ(mode_of(authority_folder() / authority_key_file), 0600u);
    EXPECT_EQ(mode_of(authority_folder() / authority_certificate_file), 0644u);
    EXPECT_EQ(mode_of(state_file(server_key_file)), 0600u);
    EXPECT_EQ(mode_of(state_file(server_certificate_file)), 0644u);
  }
}

TEST(AtomicWrite, ReplacesAFileWholeWithTheNewMode) {
  TemporaryFolder folder;
  fs::path target = folder.path() / "2024.key";
  write_whole_file(target, "old contents that are longer than the new ones");
  ::chmod(target.c_str(), 0644);
  // A link in the folder keeps the old file: the new one is a new inode put in place.
  fs::create_hard_link(target, folder.path() / "old");

  // On this platform service_and_administrators comes out as 0600, even over a file that was 0644.
  write_file_atomically(target, "new", FileReaders::service_and_administrators);
  EXPECT_EQ(read_whole_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(read_whole_file(folder.path() / "old"),
            "old contents that are longer than the new ones");
  // Only the target and the link remain, so no temporary file was left behind.
  EXPECT_EQ(contents_of(folder.path()).size(), 2u);
}

TEST(AtomicWrite, FailsWhenTheFolderIsMissing) {
  TemporaryFolder folder;
  // A missing parent folder surfaces as std::system_error, not as a silent success.
  EXPECT_THROW(
      write_file_atomically(folder.path() / "missing" / "2024.pem", "x", FileReaders::anyone),
      std::system_error);
}

}  // namespace
