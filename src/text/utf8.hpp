#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t replacement_character = U'\uFFFD';

// What decoding does with bytes that are not UTF-8: an overlong form, an
// encoded surrogate, a value past U+10FFFF, a sequence cut short, a byte that
// starts none. Each becomes U+FFFD; the policies differ in how many bytes one
// replacement stands for, which decides how many replacements a bad run gives.
enum class MalformedUtf8 {
  // One for each maximal ill-formed subsequence: the bytes that could still
  // have begun a valid sequence go together, and the byte that shows they
  // cannot is read afresh, as Unicode recommends.
  replace_maximal_subpart,
  // One for the whole sequence the lead byte's high bits announce, however its
  // value is wrong (overlong, surrogate, past U+10FFFF); only a sequence cut
  // short ends early, at the byte that is no continuation.
  replace_announced_sequence,
};

struct Utf8Sequence {
  char32_t code_point;  // replacement_character where the bytes were malformed
  std::size_t length;   // the bytes it took, at least one
  bool valid;
};

// Decodes the sequence at the front of `bytes`, which is not empty.
Utf8Sequence decode_utf8(std::string_view bytes, MalformedUtf8 policy);

// UTF-8 to UTF-16, malformed bytes replaced as `policy` says.
std::u16string utf8_to_utf16(std::string_view utf8, MalformedUtf8 policy);

}  // namespace text
