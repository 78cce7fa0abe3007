/*
 * Starts the service: it raises the open-file limit, reads the host and port from
 * configuration.txt, checks that both TLS files exist, and then serves TLS on that address until
 * asked to stop. Every failure before serving ends the process through logging::fatal. The file
 * helpers return a variant whose index 1 holds the error text. One RunSlots object bounds utility
 * runs across the server. The route handlers reach it through the runner lambda, and the server
 * reaches it through its stop hooks.
 */
#include <string>

#include "configuration_fields.hpp"
#include "handlers.hpp"
#include "http/router.hpp"
#include "log/logger.hpp"
#include "net/server.hpp"
#include "platform/file_reading.hpp"
#include "platform/open_file_limit.hpp"
#include "process/run_slots.hpp"
#include "process/run_utility.hpp"
#include "server_bounds.hpp"

int main() {
  // Done first, so the connection cap is worked out from the limit as raised.
  platform::raise_open_file_limit();

  auto configuration = files::read_whole_file("configuration.txt");
  if (configuration.index() == 1)
    logging::fatal("unable to read file: " + std::get<1>(configuration));

  // Only existence is checked here, so a missing file stops the process before anything listens.
  if (auto pem = files::stat_file("2024.pem"); pem.index() == 1) {
    logging::fatal("Certificate file 2024.pem does not exist: " + std::get<1>(pem));
  }
  if (auto key = files::stat_file("2024.key"); key.index() == 1) {
    logging::fatal("Certificate file 2024.key does not exist: " + std::get<1>(key));
  }

  auto fields = split_configuration_fields(std::get<0>(configuration));
  // Only the first two fields are used and any more are ignored. With a single field the message
  // ends "found 1 field".
  if (fields.size() < 2) {
    logging::fatal("configuration.txt must give the host and the port to listen on, found " +
                   std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields"));
  }
  const std::string& listenip = fields[0];
  const std::string& listenport = fields[1];
  const std::string ipAddress = listenip + ":" + listenport;

  // Every request that runs the utility, whichever event loop it is on,
  // waits for one of these: the bound is on the machine's processes, not on
  // one connection's or one loop's.
  process::RunSlots utility_runs(
      bounds::kMaxConcurrentUtilityRuns,
      {.waiting = bounds::kUtilityRunsWaiting,
       .waiting_per_connection = bounds::kUtilityRunsWaitingPerConnection,
       .longest_wait = bounds::kLongestWaitForUtilityRun});

  http::Router router;
  register_service_routes(
      router, [&utility_runs](std::string_view program, std::vector<std::string> args,
                              process::LastArgument last, http::WaitingOnConnection* waiting) {
        // Each run waits for a slot in the one shared RunSlots, along with the connection's
        // marker. The lambda holds utility_runs by reference, and main's frame outlives the
        // server.
        return process::run_utility(utility_runs, program, std::move(args), last, waiting);
      });

  // On stop, the server stops new slots from being granted and can ask whether any run still holds
  // one.
  net::Server server(ipAddress, std::move(router),
                     {.stop_starting = [&utility_runs] { utility_runs.stop_granting(); },
                      .any_running = [&utility_runs] { return utility_runs.any_held(); }});
  const std::string failure = server.listen_and_serve_tls("2024.pem", "2024.key");
  // Asked to stop, it has let what ran finish: a clean end.
  if (failure.empty()) return 0;
  // fatal never returns and exits with status 1.
  logging::fatal(failure);
}
