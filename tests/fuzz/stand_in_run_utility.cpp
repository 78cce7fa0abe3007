// The HTTP/2 harness runs the real handlers, but a fuzzer must not start a
// process per input: this definition of run_utility takes the place of the
// real runner and answers at once with fixed output, so the handlers take
// their success path.

#include "process/run_utility.hpp"

namespace process {

asio::awaitable<UtilityResult> run_utility(std::string_view, std::vector<std::string>,
                                           http::WaitingOnConnection*) {
  co_return UtilityResult{true, "\"printers\":[\"Label\"],\r\n\"default\":\"Label\"\n"};
}

}  // namespace process
