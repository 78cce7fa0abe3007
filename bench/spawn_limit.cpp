// How many utility runs per second this machine allows, with no HTTP in the
// way: two threads, each starting the stand-in utility the standard way
// (posix_spawn, a close-on-exec pipe as standard output, the null device for
// standard input and error), reading its output to the end and reaping it.
//
//   spawn_limit [seconds (default 5)] [utility (default: stand_in_utility beside this program)]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "process/unique_fd.hpp"

// posix_spawn hands this environment to the child unchanged.
extern char** environ;

namespace {

using process::unique_fd;

// Matches byte for byte what the default utility writes, with no trailing newline.
constexpr std::string_view expected_output = "\"printers\":[\"Label\"],\"default\":\"Label\"";

// One complete run; true when it exited with status 0 and printed the expected text.
bool run_once(const std::string& utility) {
  int ends[2];
  // Close-on-exec keeps the pipe ends out of utilities that other threads start at the same time.
  // The child gets its standard output through the dup2 action, and the descriptor dup2 creates
  // does not keep close-on-exec.
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  unique_fd read_end(ends[0]);
  unique_fd write_end(ends[1]);

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return false;
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // Passed as the child's argument list. Only the exit status and output are checked.
  std::string name = "Ravlo.exe";
  std::string verb = "printers";
  std::string version;
  char* argv[] = {name.data(), verb.data(), version.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, utility.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading. Otherwise read would never return 0,
  // because a writer would still be open after the child exits.
  write_end.reset();
  if (spawned != 0) return false;

  std::string output;
  char buffer[4096];
  bool read_ok = true;
  // Reads to end of file, retrying reads interrupted by a signal. Any other read error ends the
  // loop and marks the run failed.
  for (;;) {
    const ssize_t count = ::read(read_end.get(), buffer, sizeof buffer);
    if (count > 0) {
      output.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      read_ok = false;
      break;
    }
  }
  int status = 0;
  // Reaps the child even after a failed read, so no finished process is left behind. A waitpid
  // error other than EINTR counts the run as failed.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return read_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 && output == expected_output;
}

std::string default_utility(const char* self) {
  std::error_code error;
  // The absolute path of the running program. If that cannot be read, argv[0] is used; when
  // argv[0] is a bare name, its parent is empty and the result is "stand_in_utility", which
  // posix_spawn resolves against the working directory since it does not search PATH.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) program = self;
  return (program.parent_path() / "stand_in_utility").string();
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  // Also rejects zero, negative values and NaN, since every comparison with NaN is false.
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: %s [seconds] [utility] [threads]\n", argv[0]);
    return 2;
  }
  // An empty second argument counts as absent.
  const std::string utility = argc > 2 && *argv[2] ? argv[2] : default_utility(argv[0]);
  // A third argument that is zero, negative or not a number gives one thread; with no third
  // argument, two.
  const int thread_count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;

  std::atomic<long> runs{0};
  std::atomic<long> failures{0};
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  // One vector per thread, so push_back needs no lock. The outer vector is not resized after
  // threads start, so each thread's pointer stays valid.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(thread_count));
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back([&, mine = &latencies[static_cast<size_t>(i)]] {
      while (std::chrono::steady_clock::now() < deadline) {
        const auto began = std::chrono::steady_clock::now();
        const bool ok = run_once(utility);
        // Every run's time is recorded, including failed ones.
        mine->push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count());
        if (ok) {
          // Relaxed order is enough because the totals are read only after join, which orders
          // them.
          runs.fetch_add(1, std::memory_order_relaxed);
        } else {
          failures.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::vector<double> all;
  for (const auto& per_thread : latencies)
    all.insert(all.end(), per_thread.begin(), per_thread.end());
  std::sort(all.begin(), all.end());
  // The element at index size/2 after sorting: with 5 times it is the third, with 4 times the
  // upper of the middle two.
  const double median = all.empty() ? 0.0 : all[all.size() / 2];

  std::printf(
      "utility: %s\nthreads: %d\nseconds: %.2f\nruns: %ld\nfailures: %ld\nspawns per second: "
      "%.1f\nmedian run: %.3f ms\n",
      utility.c_str(), thread_count, elapsed, runs.load(), failures.load(),
      static_cast<double>(runs.load()) / elapsed, median);
  // Exit status 0 only when at least one run succeeded and none failed.
  return failures.load() == 0 && runs.load() > 0 ? 0 : 1;
}
