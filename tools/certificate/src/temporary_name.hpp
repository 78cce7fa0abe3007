#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace certificate {

// A fresh, unguessable name beside path (".NAME.XXXXXXXXXXXXXXXX.new"), so
// the rename that follows stays inside one folder and one file system.
std::filesystem::path temporary_name_beside(const std::filesystem::path& path);

// A temporary file being written, removed when it goes unless it has been put
// in place by then, so a failed write leaves nothing behind.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path path) : path_(std::move(path)) {}
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }
  void placed() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace certificate
