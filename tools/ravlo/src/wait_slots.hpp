#pragma once

#include <cstddef>
#include <memory>

namespace ravlo {

// How many prints may wait for their jobs at once, across every Ravlo.exe of the user account
// the service runs as (on Windows: of its logon session). The service runs at most 32 utilities at
// once and knows nothing of the settings; with 8 waiting prints of at most 30 s each, at least 24
// runs stay free for every other request, however many waiting prints a page sends.
inline constexpr std::size_t kMostWaitingPrints = 8;

// One of the kMostWaitingPrints places, held until it is destroyed or the process ends (also
// when it ends without cleaning up, so a killed utility never keeps its place).
class WaitSlot {
 public:
  WaitSlot() = default;
  WaitSlot(const WaitSlot&) = delete;
  WaitSlot& operator=(const WaitSlot&) = delete;
  virtual ~WaitSlot() = default;
};

// A free place, or nothing when all are taken or the places cannot be reached (then the print
// does not wait). Never blocks.
std::unique_ptr<WaitSlot> try_take_wait_slot();

}  // namespace ravlo
