#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_descriptor.hpp"
#include "wait_slots.hpp"

namespace ravlo {
namespace {

// A lock on one byte of a file shared by every utility of this account. Record locks go away
// with the process, however it ends.
class ByteLock final : public WaitSlot {
 public:
  explicit ByteLock(platform::FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

 private:
  platform::FileDescriptor descriptor_;
};

std::string lock_file_path() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = "/tmp";
  return (folder / ("ravlo-waiting-prints-" + std::to_string(::geteuid()))).string();
}

}  // namespace

std::unique_ptr<WaitSlot> try_take_wait_slot() {
  const std::string path = lock_file_path();
  // Another account's file of that name (in a shared /tmp) is not ours to lock: no waiting then,
  // rather than letting someone else decide how many of our prints wait.
  platform::FileDescriptor descriptor(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!descriptor) return nullptr;
  struct stat file {};
  if (::fstat(descriptor.get(), &file) != 0 || file.st_uid != ::geteuid() ||
      !S_ISREG(file.st_mode)) {
    return nullptr;
  }
  for (std::size_t place = 0; place < kMostWaitingPrints; ++place) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(place);
    lock.l_len = 1;
    if (::fcntl(descriptor.get(), F_SETLK, &lock) == 0) {
      return std::make_unique<ByteLock>(std::move(descriptor));
    }
  }
  return nullptr;
}

}  // namespace ravlo
