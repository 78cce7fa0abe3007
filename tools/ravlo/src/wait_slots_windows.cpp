#include <windows.h>

#include <string>
#include <utility>

#include "platform/kernel_handle_windows.hpp"
#include "wait_slots.hpp"

namespace ravlo {
namespace {

// A named mutex of this session per place. A mutex whose owner ended without releasing it is
// handed to the next one who asks (WAIT_ABANDONED), so a killed utility never keeps its place.
class MutexPlace final : public WaitSlot {
 public:
  explicit MutexPlace(platform::KernelHandle mutex) : mutex_(std::move(mutex)) {}
  ~MutexPlace() override { ::ReleaseMutex(mutex_.get()); }

 private:
  platform::KernelHandle mutex_;
};

}  // namespace

std::unique_ptr<WaitSlot> try_take_wait_slot() {
  for (std::size_t place = 0; place < kMostWaitingPrints; ++place) {
    const std::wstring name = L"Local\\Ravlo.WaitingPrint." + std::to_wstring(place);
    platform::KernelHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex) continue;
    const DWORD taken = ::WaitForSingleObject(mutex.get(), 0);
    if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) {
      return std::make_unique<MutexPlace>(std::move(mutex));
    }
  }
  return nullptr;
}

}  // namespace ravlo
