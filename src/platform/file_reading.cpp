/*
 * Reads a whole file or checks its status through the calls in file_system.hpp, turning each
 * failure into a text that names the step, the file and the reason.
 */
#include "platform/file_reading.hpp"

#include "platform/file_system.hpp"

namespace files {

namespace {

std::string failure(std::string_view op, const std::string& name) {
  // The reason first, before building the text can change it.
  const std::string reason = last_failure_text();
  return std::string(op) + " " + name + ": " + reason;
}

}  // namespace

std::variant<std::string, std::string> read_whole_file(const std::string& name) {
  const ReadableFile file = open_for_reading(name);
  if (!file) {
    // Both alternatives are strings, so the index says which is meant: 1 for an error, 0 for
    // content.
    return std::variant<std::string, std::string>(std::in_place_index<1>, failure("open", name));
  }
  std::string content;
  char chunk[8192];
  // Reads 8192 bytes at a time until a read returns 0; a file of 20,000 bytes takes reads of 8192,
  // 8192, 3616 and 0.
  for (;;) {
    const std::optional<std::size_t> n = read_some(file, chunk, sizeof chunk);
    if (!n) {
      return std::variant<std::string, std::string>(std::in_place_index<1>, failure("read", name));
    }
    if (*n == 0) break;
    content.append(chunk, *n);
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(content));
}

std::variant<std::monostate, std::string> stat_file(const std::string& name) {
  if (!has_status(name)) return failure("stat", name);
  return std::monostate{};
}

}  // namespace files
