#pragma once

#include <string_view>

namespace platform {

// The environment variable through which the Windows service host hands the
// server an inherited event handle (its value in decimal). The host sets the
// event to ask for a stop that lets every run under way finish; Windows has
// no signal a service manager could send a console program for it.
inline constexpr std::wstring_view kStopEventVariable = L"LABELSERVER_STOP_EVENT";

}  // namespace platform
