#pragma once

#include <optional>
#include <string>

namespace certificate {

// Puts the authority (DER) into the machine's trusted roots, where Edge,
// Chrome and Firefox look, in place of any earlier authority of ours.
// Answers how many earlier ones it removed.
int trust_authority(const std::string& der);

// Removes from the machine's trusted roots the authority given (DER, when
// known) and every certificate named as ours, so that an installation
// removed half-way is cleaned too. Answers how many it removed.
int remove_our_authorities(const std::optional<std::string>& der);

}  // namespace certificate
