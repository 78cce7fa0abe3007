#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tls {

struct PemBlock {
  std::string type;  // the word(s) after "BEGIN "
  std::string der;   // the decoded contents
};

// Every well-formed PEM block of the text, in order. Text outside blocks, and
// blocks whose end line or base64 is broken, are skipped.
std::vector<PemBlock> decode_pem_blocks(std::string_view text);

}  // namespace tls
