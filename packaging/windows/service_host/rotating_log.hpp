#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace service_host {

// An append-only log that never holds more than two files of about `limit` bytes: when the
// next write would take the current file past its limit, the file becomes `<name>.1` (the one
// before it is dropped) and a new one begins. A service that runs for months on a workstation
// must not fill its disk with a server that logs every failed request.
class RotatingLog {
 public:
  RotatingLog(std::filesystem::path path, std::uintmax_t limit);

  // Writes the bytes whole into one file, so a line the server wrote in one piece is never
  // split between the two files.
  void append(std::string_view bytes);

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path previous_path() const;

 private:
  void open();
  void rotate();

  std::filesystem::path path_;
  std::uintmax_t limit_;
  std::uintmax_t size_ = 0;
  std::ofstream file_;
};

// The size the service keeps each of its two log files to.
inline constexpr std::uintmax_t kLogFileLimit = 1024 * 1024;

}  // namespace service_host
