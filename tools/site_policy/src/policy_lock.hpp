#pragma once

#include <filesystem>

#include "platform/file_descriptor.hpp"

namespace site_policy {

// Every change of the browsers' policies reads our files, then writes them
// all: two commands at once would each write what the other did not see.
// Held, this lock keeps every other holder out (flock on one file, so a
// process that dies frees it); it goes with the object.
class PolicyLock {
 public:
  enum class Kind { exclusive, shared };

  // Waits for the lock on file, made 0644 (and its folder) when missing.
  // Throws std::system_error naming the file.
  PolicyLock(const std::filesystem::path& file, Kind kind);

  // A shared lock when file can be read, else none: a reader without the
  // right to make the file reads without it.
  static PolicyLock shared_if_readable(const std::filesystem::path& file);

 private:
  PolicyLock() = default;
  platform::FileDescriptor fd_;
};

}  // namespace site_policy
