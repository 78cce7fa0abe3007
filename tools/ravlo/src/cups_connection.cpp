/*
 * Opens the HTTP connection to the CUPS server and sends IPP requests over it, turning a missing
 * connection or answer into std::runtime_error carrying CUPS's last error on one line.
 */
#include "cups_connection.hpp"

#include <stdexcept>

namespace ravlo {
namespace {

// Returning null makes CUPS give up on authentication rather than ask for a password.
const char* no_password(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/,
                        const char* /*resource*/, void* /*user_data*/) {
  return nullptr;
}

}  // namespace

CupsConnection connect_to_cups() {
  cupsSetPasswordCB2(no_password, nullptr);
  constexpr int kBlocking = 1;
  constexpr int kConnectTimeoutMs = 30000;
  // Blocking, with a 30-second connect timeout and any address family.
  CupsConnection http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                                   kBlocking, kConnectTimeoutMs, nullptr));
  if (!http) {
    std::string where = cupsServer();
    // A domain socket path has no port; a host name gets the port CUPS would use.
    if (where.empty() || where.front() != '/') where += ":" + std::to_string(ippPort());
    throw std::runtime_error("cannot reach the CUPS server at " + where);
  }
  return http;
}

IppMessage send_request(http_t* http, IppMessage request) {
  // The request is released because cupsDoRequest takes it over and frees it.
  IppMessage response(cupsDoRequest(http, request.release(), "/"));
  if (!response) throw std::runtime_error("the CUPS server did not answer: " + last_cups_error());
  return response;
}

std::string last_cups_error() {
  std::string text = cupsLastErrorString();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text.empty() ? std::string("unknown error") : text;
}

bool is_success(ipp_status_t status) {
  // Covers the successful IPP codes, up to successful-ok-events-complete.
  return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

}  // namespace ravlo
