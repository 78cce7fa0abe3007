#pragma once

// Every bound on what clients can make the server hold, in one place, each
// with its reason. A client past one is refused or made to wait; none can
// make the server exhaust the workstation. The budgets and the run slots
// themselves are objects the server owns and hands to what draws on them
// (net::Server, main); these are their sizes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bounds {

// ---- Connections -----------------------------------------------------------

// The most connections the server holds at once. Browsers hold far fewer
// per profile (Chrome at most 256 sockets, Firefox 900), so a workstation's
// own pages never come near it. What a connection holds of its own, outside
// the shared budgets of request bytes and of answers held for clients that
// stopped reading (both below), is about 14 KiB idle and 26 KiB with a
// request waiting (more in a handshake), plus the 16 KiB of a head it may
// read without drawing on the budget and, over HTTP/2, as much again held by
// the decoder for the header block being received, plus the 16 KiB of
// answers it may hold unwatched and a TLS record's 16 KiB waiting for the
// socket: some 90 KiB at most, 90 MiB for 1,024 of them. Every request
// byte beyond that is drawn from its budget's 64 MiB and every answer byte a
// stalled client holds from the other 64 MiB, so the whole server holds some
// 220 MiB at the very worst, besides answers produced in the two to three
// seconds before their client is seen to have stopped reading. Past the cap
// the connection that has waited longest for its client is closed for a new
// one, or, when every connection is serving a request, new clients wait to
// be accepted.
inline constexpr std::size_t kMaxConnections = 1024;

// Descriptors the server needs besides its connections' sockets, which
// connections are held back from, so that a full house never fails a run or
// the accept itself: the three standard streams and the listener; each event
// loop's epoll, wake-up and timer descriptors; and each utility run that may
// go at once, its output pipe's two ends and the child's pidfd while it
// starts, and the two ends of the pipe that carries long settings.
inline constexpr std::size_t kDescriptorsForStandardStreamsAndListener = 4;
inline constexpr std::size_t kDescriptorsPerEventLoop = 3;
inline constexpr std::size_t kDescriptorsPerUtilityRun = 5;

// ---- Request heads and the budget of held request bytes --------------------

// A request head (request line and fields, or an HTTP/2 header list) may take
// 1 MiB, plus slack for the reader, in one field if it likes: a page sends a
// label in the query of its request line, some 200-260 KB for a carrier
// label, and an ordinary head is a few KiB. The budget below, not this,
// bounds how many large ones are held at once.
inline constexpr std::uint64_t kRequestHeadLimit = (1u << 20) + 4096;

// The longest header field the HTTP/2 library decodes, in coded bytes: twice
// the head limit. nghttp2 ends the whole connection on a longer one (and as
// shipped takes none over 64 KiB, a compile-time constant; the build raises
// it). At twice the limit, every field of a header block the server takes at
// all (it allows the CONTINUATION frames of twice the limit) is decoded, and
// a head over the limit is answered 431 on its own stream. What the decoder
// holds meanwhile is drawn from the budget below as the block's frames come.
inline constexpr std::size_t kHpackLongestField = 2 * kRequestHeadLimit;

// What a connection may hold of the request head it is reading without
// drawing on the shared budget. A browser's request head is a few KiB, so
// ordinary requests never touch the shared counter while they are read.
// It is also what an HTTP/1.1 connection reads ahead while its request is
// served: enough for a pipelined request or two, or the start of a body, to
// notice a client that hangs up.
inline constexpr std::size_t kHeadAllowance = 16 * 1024;

// Request bytes held in memory beyond the allowances, for the whole server:
// heads being read past their allowance, and every request whose handler runs
// (its head, its target twice more for the copies a request and its handler
// make of it, and kRunningHandlerCost: http::running_request_draw). Sixty
// heads of the largest size allowed in fields, some twenty with a label of
// that size in the target, or some 10,000 small requests waiting for the
// utility; a
// workstation's own pages never come near it. An HTTP/2 header block being
// received also draws for what the decoder holds of it, 8/5 of its bytes
// past the allowance (a Huffman-coded field decodes to at most that), so
// some two dozen 1 MiB heads are received at once, and sixty held once
// received (twenty when they are one label in the target). Past it a request is refused (HTTP/1.1:
// 503 and the connection closed; HTTP/2: its stream refused, or, for a header block that finds no
// room, GOAWAY naming the streams taken, which are answered, the connection
// then closed).
inline constexpr std::size_t kHeldRequestBudget = 64u << 20;

// What large heads leave of the budget for requests whose heads fit in the
// allowance: some 680 ordinary requests are still taken while large heads
// hold all they may. An HTTP/2 header block being received may take half of
// it for what the decoder holds, so that a stream whose fields find no room
// is refused on its own first; a block that finds none ends its connection,
// as it cannot be skipped undecoded.
inline constexpr std::size_t kOrdinaryRequestReserve = 4u << 20;

// What a running handler is counted as holding besides its request head: its
// coroutine frames, the request and its reply writer, the stream's state in
// the HTTP/2 library, its place in the queue for the utility. Measured as
// resident memory per request waiting for the utility, 100 HTTP/2 streams to
// a connection: about 4.6 KiB; rounded up. (An HTTP/1.1 connection waiting
// holds some 26 KiB with its TLS state, bounded by the connection cap.)
inline constexpr std::size_t kRunningHandlerCost = 6 * 1024;

// What a header field is counted as holding besides its name and value: its
// entry in the request's list (a pair of strings, twice over for the slack a
// growing vector keeps) and the allocator's overhead. A head of many tiny
// fields holds several times its own size.
inline constexpr std::size_t kHeldFieldCost = 2 * 2 * sizeof(std::string) + 32;

// ---- HTTP/2 ------------------------------------------------------------------

// Streams one HTTP/2 connection may have open at once (its
// SETTINGS_MAX_CONCURRENT_STREAMS). A page sends a handful of calls at once;
// what the streams hold beyond that is drawn from the budgets, and their
// waits for the utility from its line (kUtilityRunsWaitingPerConnection).
inline constexpr std::uint32_t kHttp2MaxConcurrentStreams = 250;

// Frames an HTTP/2 client sends that do no work: PRIORITY, WINDOW_UPDATE,
// RST_STREAM, frame types no one defined, empty or padded DATA, the
// acknowledgements of nothing we asked. Each costs the server its handling
// and gives it nothing, so a connection may send 1,000 of them at once,
// and then 100 a second, 16 more for each stream it opens and 2 for each DATA
// frame it is sent (the WINDOW_UPDATEs, for the stream and the connection,
// that credit it back); one past that is flooding and is closed with GOAWAY
// ENHANCE_YOUR_CALM. A browser sends a few on connecting (a connection
// WINDOW_UPDATE, Firefox's PRIORITY tree) and one or two per stream (its
// priority, a cancel), so it never comes near; a client that sends nothing
// but these, as fast as it can, is closed within a few milliseconds, where
// it held a core before. Frames that open streams, carry request bytes or ask
// for an answer (SETTINGS, PING) are bounded otherwise.
inline constexpr std::uint64_t kHttp2IdleFrameBurst = 1000;
inline constexpr std::uint64_t kHttp2IdleFramesPerSecond = 100;
inline constexpr std::uint64_t kHttp2IdleFramesPerStream = 16;
inline constexpr std::uint64_t kHttp2IdleFramesPerDataSent = 2;

// ---- Answers held for clients that stopped reading -------------------------

// Answer bytes held, for the whole server, for clients that have stopped
// taking them (an HTTP/2 flow-control window left at zero, a socket nobody
// reads): a few of the largest answers a utility gives, or some 30,000 small
// HTTP/2 answers; past it the stalled connection is closed rather than the
// server grow. A client that reads takes its answer however large it is.
inline constexpr std::size_t kStalledAnswerBudget = 64u << 20;

// What an answered HTTP/2 stream is counted as holding besides its body
// until its client takes the answer: its state here and in the library, its
// head encoded and queued, its DATA waiting in the library's queue. Measured
// as resident memory per answer held by clients whose flow-control window
// stays at zero: about 1.4 KiB; rounded up.
inline constexpr std::size_t kHeldHttp2AnswerCost = 2 * 1024;

// What a connection may hold of unsent answers without being watched at
// all: one TLS record. Ordinary answers are a few hundred bytes and are
// taken at once, so they never reach the per-loop list; 1,024 connections
// hold 16 MiB of these at most.
inline constexpr std::size_t kUnsentAllowance = 16 * 1024;

// How often each loop looks at its connections holding answers, and for how
// many looks one may take less than kMinimumProgress before it counts as
// stalled: two to three seconds without progress. A client that reads, even
// over a slow link, keeps taking bytes, and a pause of a second (a busy
// client, a lost packet resent) is not the end of its reading; one that has
// stopped is seen within seconds. What is answered to it meanwhile is held
// outside the budget.
inline constexpr auto kAnswerSweepInterval = std::chrono::seconds(1);
inline constexpr unsigned kSweepsWithoutProgress = 3;
// Less than this taken between two looks is no progress: a client opening
// its window a byte at a time, or reading one now and then, holds its
// answers as if it read nothing. Taken means handed to the socket, or, while
// the socket holds answer bytes, acknowledged by the peer: a socket takes
// more only once a third of its buffer (up to 4 MiB) has drained, which a
// client reading a few hundred KB a second takes seconds to do.
inline constexpr std::size_t kMinimumProgress = 16 * 1024;

// ---- Runs of the print utility -----------------------------------------------

// How many utility runs the whole server lets go at once. A label print
// takes a printer a second or two and a workstation has a handful of
// printers, so a busy shop's page never has more than a few runs going; 32
// lets a slow or stuck printer hold a few slots without holding up anyone
// else. Each run is a process with a pipe, a pidfd and a few MiB of memory,
// so 32 of them are nothing to the machine, where the thousands a hostile
// page could otherwise start would fill its process table and memory.
inline constexpr std::size_t kMaxConcurrentUtilityRuns = 32;

// The line of requests waiting for one of those runs. Past it a request is
// answered at once that nothing ran (busy), so waiting requests never hold
// the budget of request bytes and a page's `GET /` and new requests are
// still taken. The line takes turns between connections, and when it is
// full a newcomer whose connection holds fewer places than the one holding
// most takes that one's newest place (process/run_slots.hpp): a client
// filling the line delays another's request by at most one run per
// connection waiting, not by the whole line.
//
// All told: 512 requests, 16 turns of 32 runs, which a working printer gets
// through in well under a minute. Each holds some 6 KiB of the 64 MiB budget
// while it waits (its head and handler state), about 3 MiB for a full line:
// the budget held some 10,000 such requests, and a page's script elements
// could queue that many, each then waiting half an hour for its turn.
inline constexpr std::size_t kUtilityRunsWaiting = 512;

// Per connection: 16. A web page sends a handful of calls at once (a list
// of printers, a few labels), all over one HTTP/2 connection; 16 waiting
// besides those already running leaves room for a burst, yet a connection
// may carry 250 streams, and it takes 32 connections at their length to fill
// the line. An HTTP/1.1 connection has at most one request waiting.
inline constexpr std::size_t kUtilityRunsWaitingPerConnection = 16;

// The longest wait: 4 minutes. A full line drains in 16 turns: some half a
// minute at a couple of seconds a run, under 3 minutes even where a printer
// list takes ten seconds (a network printer slow to answer). A request that
// has waited longer is behind runs that are stuck, not busy. Browsers give
// up on a silent server after a few minutes (Firefox, by default, after
// 300 seconds), so the page is told the call failed while it still listens,
// rather than seeing a network error; every wait thereby ends, whatever the
// utility does.
inline constexpr std::chrono::steady_clock::duration kLongestWaitForUtilityRun =
    std::chrono::minutes(4);

// CreateProcessW takes a command line of at most this many UTF-16 code units,
// its terminating NUL included. Windows refuses a longer one; Wine cuts it
// short and starts the program anyway, which could print part of a label, so
// a request whose line does not fit runs nothing.
inline constexpr std::size_t kWindowsCommandLineLimit = 32'767;

// Settings the command line cannot carry (on Linux, one argument of 128 KiB
// and some 2 MiB in all; on Windows, the line above) go to the utility on
// its standard input, a pipe written as fast as the utility reads it, so a
// label of any size a request can bring prints on both. The longest the
// server writes there is the longest request head, which settings never
// exceed, since percent-decoding only shortens them: the run holds nothing
// its request did not already hold, and one longer is not run.
inline constexpr std::size_t kLongestSettingsOnInput = kRequestHeadLimit;

// ---- Prints remembered by their key --------------------------------------------

// A print key is 1 to 128 characters: a random UUID takes 36, a page's own
// ("order-1234/1", a shop's order and label numbers) a few dozen.
inline constexpr std::size_t kLongestPrintKey = 128;

// How long an answered key is remembered after its run ended: 10 minutes.
// A page retries within seconds, and a reload and re-submitted batch comes
// within a minute or two; past this a key is printed afresh.
inline constexpr std::chrono::steady_clock::duration kPrintKeyKeptFor = std::chrono::minutes(10);

// Keys remembered at once: 16,384. A key is remembered only once its
// utility started, so even a busy shop's 10 minutes (a label every few
// seconds) are a few hundred; the rest is room for pages that retry a lot.
// Each holds some 300 bytes of heap besides its answer (measured by
// bench/print_key_table_memory), so a full table with its 16 MiB of answers
// holds some 21 MiB; with answers of a few hundred bytes, some 8 MiB.
inline constexpr std::size_t kRememberedPrintKeys = 16'384;

// Of them, what one connection's prints may hold: 4,096 keys and 4 MiB of
// answers. Past either, its own oldest answered key goes first, so one
// connection, however fast it prints, cannot push anyone else's keys out.
// A page's calls share its one HTTP/2 connection, and a warehouse's batch
// job may print a few thousand labels within the 10 minutes a reload and
// re-submission may take: 4,096 keeps such a batch whole, while it takes
// 4 connections at their share to fill the table.
inline constexpr std::size_t kRememberedPrintKeysPerConnection = 4'096;
inline constexpr std::size_t kKeptPrintAnswerBytesPerConnection = 4u << 20;

// Answer bytes kept, all told: 16 MiB. A print's answer is a few hundred
// bytes (a job number, a status), so this is some 16,384 keys of 1 KiB.
inline constexpr std::size_t kKeptPrintAnswerBytes = 16u << 20;

// The largest answer kept: 64 KiB. Larger is no print's answer; its key is
// remembered as answered, not kept, and a replay runs nothing and says so.
inline constexpr std::size_t kLargestKeptPrintAnswer = 64u << 10;

// ---- Stopping, and the log -----------------------------------------------------

// How long a stop (SIGTERM, or the Windows service host's stop event) waits
// for the handlers and the utility runs under way (a run whose request has
// gone included); the service manager is told to wait a little
// longer (the Debian unit's TimeoutStopSec is 35; the Windows service host
// ends the server after 25 seconds, inside Windows Installer's 30). A label
// print takes a printer a second or two, so this lets every run under way
// finish, even behind a slow printer, without one that hangs holding up an
// upgrade for long. When handlers were still running, half a second more is
// given to their last answers to go out.
inline constexpr auto kStopBound = std::chrono::seconds(30);
inline constexpr auto kLastAnswersGrace = std::chrono::milliseconds(500);

// Lines for failed TLS handshakes: anyone who can reach the port can fail
// handshakes as fast as it connects. A burst of 64 is written line by line,
// each with the client's address: an ordinary burst (a test's failing
// connections, a browser retrying a page's few dozen calls on a certificate
// it does not trust) is some tens of lines. After that 16 a second, the
// burst refilled in four seconds, and the lines left out counted once a
// second: a 3-second flood writes some 115 lines, and one that goes on
// writes 17 a second, some 1.5 million lines a day, instead of nine thousand
// a second.
inline constexpr std::size_t kHandshakeFailureLineBurst = 64;
inline constexpr std::size_t kHandshakeFailureLinesPerSecond = 16;

// Lines for requests whose parameters could not reach the utility (a NUL in
// them, a command line too long however it is handed over): any page can
// send such requests as fast as it likes. The same burst and rate as failed
// handshakes, for the same reasons: a page that sends a few bad labels is
// seen in full, a flood writes some 17 lines a second.
inline constexpr std::size_t kNotRunLineBurst = 64;
inline constexpr std::size_t kNotRunLinesPerSecond = 16;

}  // namespace bounds
