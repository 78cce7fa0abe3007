#pragma once

#include <cups/cups.h>

#include <memory>
#include <string>

namespace ravlo {

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using CupsConnection = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
  void operator()(ipp_t* message) const { ippDelete(message); }
};
using IppMessage = std::unique_ptr<ipp_t, IppDelete>;

// Connects to the server that CUPS_SERVER or client.conf names, the way every CUPS client
// does. Never prompts for a password: the utility has no terminal to ask on. Throws
// std::runtime_error when the server cannot be reached.
CupsConnection connect_to_cups();

// Sends `request` (consumed) and returns the answer. Throws std::runtime_error when there is no
// answer at all; an answer with an IPP error status is returned for the caller to judge.
IppMessage send_request(http_t* http, IppMessage request);

// The last CUPS error as one line of text, for reasons the caller throws.
std::string last_cups_error();

// True when an IPP status means the operation succeeded.
bool is_success(ipp_status_t status);

}  // namespace ravlo
