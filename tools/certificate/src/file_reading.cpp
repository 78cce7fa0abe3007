#include <fstream>
#include <iterator>

#include "private_file.hpp"

namespace certificate {

std::optional<std::string> read_file_if_readable(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  try {
    std::string contents{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return std::nullopt;
    return contents;
  } catch (const std::ios_base::failure&) {
    // libstdc++ opens a folder as a file and throws at the first read of it.
    return std::nullopt;
  }
}

}  // namespace certificate
