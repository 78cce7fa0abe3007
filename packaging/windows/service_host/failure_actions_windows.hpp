#pragma once

#include <string>

namespace service_host {

// Tells the service control manager to restart the service when it fails, including when the
// server stops with an error rather than by crashing. Returns an empty string on success, or
// what went wrong.
std::string configure_restart_on_failure();

}  // namespace service_host
