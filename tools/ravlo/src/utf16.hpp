#pragma once

#include <string>
#include <string_view>

namespace ravlo {

// The Windows spooler and command line speak UTF-16; the settings, the answers and the labels
// are UTF-8. Both directions replace what cannot be converted (invalid or overlong UTF-8, an
// encoded surrogate, an unpaired surrogate) with U+FFFD, one per bad sequence, as Windows does,
// so a name with a bad byte stays recognisably that name instead of failing outright.
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace ravlo
