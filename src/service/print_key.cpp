/*
 * Reads a print request's key from its query and fingerprints what the print asked for.
 * read_print_key counts the parsed query's print_key values and scans the raw query for key pieces
 * the parser dropped, so a key is given only when exactly one valid value came and nothing was
 * dropped. print_fingerprint digests the call version and settings with SHA-256, for PrintKeyTable
 * to compare.
 */
#include "service/print_key.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "http/percent_decoding.hpp"
#include "server_bounds.hpp"

namespace service {
namespace {

bool is_key_character(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '~' || c == ':' || c == '/' || c == '-';
}

bool is_good_key(std::string_view key) {
  return !key.empty() && key.size() <= bounds::kLongestPrintKey &&
         std::all_of(key.begin(), key.end(), [](char c) { return is_key_character(c); });
}

// A piece named print_key, as pages write the name, that the query's rules
// leave out.
bool has_dropped_key_piece(std::string_view raw_query) {
  while (!raw_query.empty()) {
    const auto amp = raw_query.find('&');
    const std::string_view piece = raw_query.substr(0, amp);
    // With no '&' left, the whole rest is consumed and the loop ends.
    raw_query.remove_prefix(amp == std::string_view::npos ? raw_query.size() : amp + 1);
    // A piece's name runs to its first '=' or ';', so "print_key;x=1" is named print_key.
    if (piece.substr(0, piece.find_first_of("=;")) != kPrintKeyParameter) continue;
    if (piece.find(';') != std::string_view::npos) return true;
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && !http::percent_decode(piece.substr(eq + 1), true)) {
      return true;
    }
  }
  return false;
}

}  // namespace

PrintKeyRequest read_print_key(std::string_view raw_query, const http::QueryParameters& query) {
  PrintKeyRequest request;
  std::size_t values = 0;
  for (const auto& [name, value] : query) {
    if (name != kPrintKeyParameter) continue;
    ++values;
    request.key = value;
  }
  // Absent only when no value was parsed and no key piece was dropped.
  if (values == 0 && !has_dropped_key_piece(raw_query)) return request;
  request.kind = values == 1 && is_good_key(request.key) && !has_dropped_key_piece(raw_query)
                     ? PrintKeyRequest::Kind::given
                     : PrintKeyRequest::Kind::bad;
  // A bad key is cleared, so its text never reaches the table.
  if (request.kind == PrintKeyRequest::Kind::bad) request.key.clear();
  return request;
}

PrintFingerprint print_fingerprint(std::string_view call_version, std::string_view settings) {
  // The version's length first, so that no split of one text between the
  // two fields reads as another.
  std::string asked = std::to_string(call_version.size());
  // "v1" with settings "abc" gives "2:v1abc", while "v1a" with "bc" gives "3:v1abc".
  asked.append(":").append(call_version).append(settings);
  PrintFingerprint digest{};
  EVP_Digest(asked.data(), asked.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace service
