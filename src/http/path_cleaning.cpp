/*
 * Splits the path on slashes, resolves "." and ".." against a stack of segments, and rejoins them
 * with a leading slash.
 */
#include "http/path_cleaning.hpp"

#include <vector>

namespace http {

std::string clean_path(std::string_view path) {
  if (path.empty()) return "/";

  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // The <= lets the text after the final slash count as a segment; "/a/../b/" leaves only b, which
  // rejoins as "/b/".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }

  std::string cleaned;
  cleaned.reserve(path.size() + 1);
  for (const auto segment : segments) {
    cleaned += '/';
    cleaned += segment;
  }
  // When every segment is gone, as for "/..", the result is the bare root without a doubled slash.
  if (cleaned.empty()) return "/";
  if (path.back() == '/') cleaned += '/';
  return cleaned;
}

}  // namespace http
