#include "rotating_log.hpp"

#include <system_error>

namespace service_host {

RotatingLog::RotatingLog(std::filesystem::path path, std::uintmax_t limit)
    : path_(std::move(path)), limit_(limit) {
  open();
}

std::filesystem::path RotatingLog::previous_path() const {
  std::filesystem::path previous = path_;
  previous += ".1";
  return previous;
}

void RotatingLog::open() {
  std::error_code error;
  const std::uintmax_t existing = std::filesystem::file_size(path_, error);
  size_ = error ? 0 : existing;
  file_.open(path_, std::ios::binary | std::ios::app);
}

void RotatingLog::rotate() {
  file_.close();
  std::error_code ignored;
  // A failed rename (the old file held open by a reader on Windows) leaves the log growing
  // past its limit for now rather than losing the lines; the next write tries again.
  std::filesystem::rename(path_, previous_path(), ignored);
  open();
}

void RotatingLog::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (size_ > 0 && size_ + bytes.size() > limit_) rotate();
  file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file_.flush();
  if (file_) {
    size_ += bytes.size();
  } else {
    // A full disk or a file removed underneath: start afresh on the next write.
    file_.close();
    open();
  }
}

}  // namespace service_host
