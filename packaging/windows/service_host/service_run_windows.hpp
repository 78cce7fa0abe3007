#pragma once

#include <windows.h>

namespace service_host {

// ServiceMain of the one service this program hosts.
void WINAPI service_main(DWORD argc, LPWSTR* argv);

}  // namespace service_host
