#pragma once

#include <string>
#include <string_view>

#include "http/query.hpp"
#include "service/print_key_table.hpp"

namespace service {

// The query parameter a page names its print by, so that the same print
// sent again (after a time-out, a reload) is answered without printing twice.
inline constexpr std::string_view kPrintKeyParameter = "print_key";

struct PrintKeyRequest {
  enum class Kind {
    absent,  // no key: the print runs as every print did before keys
    bad,     // a key that breaks the rules: nothing runs
    given,
  };
  Kind kind = Kind::absent;
  std::string key;  // for `given`
};

// The key of a print request: one value of 1 to 128 characters of
// A-Za-z0-9._~:/- once decoded. A second value is refused rather than
// joined: two names for one print would let "a"+"bc" and "ab"+"c" be one
// key. So is a key piece the query's rules drop (a ";" in it, a bad escape):
// the page meant to name its print, and printing it nameless could print it
// twice.
PrintKeyRequest read_print_key(std::string_view raw_query, const http::QueryParameters& query);

// What a print asked for, to tell a key sent again for another label.
PrintFingerprint print_fingerprint(std::string_view call_version, std::string_view settings);

}  // namespace service
