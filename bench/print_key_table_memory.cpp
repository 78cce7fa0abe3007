// Heap bytes a full table of remembered print keys holds: every key a
// UUID, as the client library makes them, in connections' full shares, with
// answers of a given size. Prints the bytes per key besides its answer, and
// the whole table's.
//
//   print_key_table_memory [answer bytes, default 200]

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server_bounds.hpp"
#include "service/print_key_table.hpp"

int main(int argc, char** argv) {
  const std::size_t answer_size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const service::PrintKeyTableBounds bounds{
      .keys = bounds::kRememberedPrintKeys,
      .keys_per_owner = bounds::kRememberedPrintKeysPerConnection,
      .answer_bytes = bounds::kKeptPrintAnswerBytes,
      .answer_bytes_per_owner = bounds::kKeptPrintAnswerBytesPerConnection,
      .largest_kept_answer = bounds::kLargestKeptPrintAnswer,
      .kept_for = bounds::kPrintKeyKeptFor};
  const std::size_t before = mallinfo2().uordblks;
  std::size_t answers = 0;
  {
    service::PrintKeyTable table(bounds);
    const auto now = std::chrono::steady_clock::now();
    char key[64];  // room for both numbers at their widest, as the compiler checks
    for (std::size_t i = 0; i < 4 * bounds.keys; ++i) {
      std::snprintf(key, sizeof key, "%08zx-0000-4000-8000-%012zx", i, i * 7919);
      const std::string owner = "127.0.0.1:" + std::to_string(40000 + i / bounds.keys_per_owner);
      service::PrintFingerprint fingerprint{};
      fingerprint[0] = static_cast<unsigned char>(i);
      table.claim(key, fingerprint, owner, now);
      table.finish(key, std::string(answer_size, 'x'), now);
    }
    answers = table.answer_bytes();
    const std::size_t held = mallinfo2().uordblks - before;
    std::printf(
        "keys %zu, answers %zu bytes kept, heap %zu bytes: %.0f bytes a key besides its "
        "answer, %.1f MiB all told\n",
        table.size(), answers, held,
        static_cast<double>(held - answers) / static_cast<double>(table.size()),
        static_cast<double>(held) / (1 << 20));
  }
}
