#include "certificate_files.hpp"

#include "pem_text.hpp"
#include "private_file.hpp"
#include "server_pair.hpp"

namespace certificate {

AuthorityOutcome ensure_authority(const std::filesystem::path& folder, std::string_view host_name,
                                  Clock::time_point now) {
  auto certificate_text = read_file_if_readable(folder / authority_certificate_file);
  auto key_text = read_file_if_readable(folder / authority_key_file);
  if (certificate_text && key_text) {
    if (auto authority = decode_authority(*certificate_text, *key_text)) {
      return {std::move(*authority), false};
    }
  }
  Authority authority = make_authority(host_name, now);
  // The certificate goes last, so an authority whose writing broke off half-way
  // is made again whole on the next run rather than trusted without its key.
  write_file_atomically(folder / authority_key_file, private_key_pem(authority.key.get()),
                        FileReaders::administrators);
  write_file_atomically(folder / authority_certificate_file,
                        certificate_pem(authority.certificate.get()), FileReaders::anyone);
  return {std::move(authority), true};
}

ServerPairOutcome ensure_server_pair(const Authority& authority,
                                     const std::filesystem::path& folder, Clock::time_point now) {
  auto certificate_path = folder / server_certificate_file;
  auto key_path = folder / server_key_file;
  auto certificate_text = read_file_if_readable(certificate_path);
  auto key_text = read_file_if_readable(key_path);
  RenewalReason reason = reason_to_renew(certificate_text, key_text, authority, now);
  if (reason == RenewalReason::none) {
    X509Ptr kept = first_certificate(*certificate_text);
    return {reason, iso_time(X509_get0_notAfter(kept.get()))};
  }

  ServerPair pair = make_server_pair(authority, now);
  // The key first: a break before the certificate leaves a mismatched pair,
  // which the next run renews.
  write_file_atomically(key_path, private_key_pem(pair.key.get()),
                        FileReaders::service_and_administrators);
  write_file_atomically(
      certificate_path,
      certificate_pem(pair.certificate.get()) + certificate_pem(authority.certificate.get()),
      FileReaders::anyone);
  return {reason, iso_time(X509_get0_notAfter(pair.certificate.get()))};
}

}  // namespace certificate
