/*
 * Draws 8 random bytes from OpenSSL and spells them as 16 lowercase hex digits to form a
 * dot-prefixed temporary name in the path's own folder.
 */
#include "temporary_name.hpp"

#include <openssl/rand.h>

#include <array>

#include "openssl_objects.hpp"

namespace certificate {

std::filesystem::path temporary_name_beside(const std::filesystem::path& path) {
  std::array<unsigned char, 8> random{};
  succeed_or_throw(RAND_bytes(random.data(), static_cast<int>(random.size())),
                   "cannot draw a random file name");
  static constexpr char digits[] = "0123456789abcdef";
  std::string suffix;
  for (unsigned char byte : random) {
    // High nibble first, so the byte 0xa7 becomes "a7".
    suffix += digits[byte >> 4];
    suffix += digits[byte & 0xf];
  }
  auto name = "." + path.filename().string() + "." + suffix + ".new";
  return path.parent_path() / name;
}

}  // namespace certificate
