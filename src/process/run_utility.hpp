#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "http/waiting_on_connection.hpp"

namespace process {

namespace asio = boost::asio;

class RunSlots;

// Why a request was answered without running the utility, where the request
// itself stood in the way and the page can be told so; `no` for every run
// that started, and for failures of the utility or the system.
enum class NotRun : unsigned char {
  no,
  // The settings are longer than the most standard input takes from one
  // request (bounds::kLongestSettingsOnInput).
  settings_too_long,
  // Even with the settings moved to standard input, the other arguments do
  // not fit on this platform's command line.
  command_line_too_long,
  // A NUL in an argument: no command line can carry one.
  nul_in_parameters,
};

// The name the answer gives the reason by, in its "not_run" member; empty
// for NotRun::no.
std::string_view not_run_name(NotRun reason);

struct UtilityResult {
  // Found, started, and exited with status 0, and its output was read whole.
  bool ok = false;
  std::string output;  // standard output, bytes unchanged
  NotRun not_run = NotRun::no;
};

// What the last argument of a run is to the utility.
enum class LastArgument : unsigned char {
  // An argument like every other: it goes on the command line, or the run
  // fails when it does not fit there.
  plain,
  // The settings, always enclosed in double quotes: when the command line
  // cannot carry them, they go on the utility's standard input instead, and
  // the argument is kSettingsOnStandardInput (utility_arguments.hpp).
  settings,
};

// Locates `program` afresh (working directory, then PATH, by this platform's
// rules), runs it with `args` as its arguments, the null device as standard
// input and error and a pipe as standard output, and waits until it has exited
// and the pipe has ended. Settings too long for the command line (`last`)
// are written to a pipe that is its standard input instead, and the run
// succeeds only if the utility took them whole. Arguments that cannot reach
// the utility at all run nothing, and the result says why (`not_run`).
// Never throws for a failure of the child: every such failure is
// ok == false. Suspends instead of blocking the calling thread.
//
// It first waits its turn for one of `runs` (the server's slots for
// concurrent runs), counted against `waiting_on_connection` (null: against
// no connection's bound). Turned away from that line, out of time in it, or
// cancelled while in it, nothing is run and the result is ok == false, as
// for a failed run.
asio::awaitable<UtilityResult> run_utility(RunSlots& runs, std::string_view program,
                                           std::vector<std::string> args, LastArgument last,
                                           http::WaitingOnConnection* waiting_on_connection);

}  // namespace process
