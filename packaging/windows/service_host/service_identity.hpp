#pragma once

// The names the installer registers the service under; the service host and the installer's
// source must agree on them.
namespace service_host {

inline constexpr wchar_t kServiceName[] = L"labelserver";
inline constexpr wchar_t kServerProgram[] = L"labelserver.exe";
inline constexpr wchar_t kLogFileName[] = L"labelserver.log";

}  // namespace service_host
