/*
 * Tests RotatingLog against real files in a fresh temporary folder per test. The cases pin the
 * rotation rule: a write that fits within the limit joins the current file; one that would pass it
 * first moves that file to .1, replacing any older .1, so at most two files exist. A write is
 * never split, and bytes left by an earlier run count toward the limit.
 */
#include "rotating_log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace service_host {
namespace {

class RotatingLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep concurrent test processes, and the tests of one process, out
    // of each other's folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("rotating-log-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that died before TearDown left behind.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path file(const char* name) const { return folder_ / name; }

  static std::string contents(const std::filesystem::path& path) {
    // Binary mode, so that "\r\n" is read back unchanged on Windows, as BytesArriveUnchanged
    // requires.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path folder_;
};

TEST_F(RotatingLogTest, KeepsTwoFilesEachWithinItsLimitAndWholeWrites) {
  RotatingLog log(file("server.log"), 10);
  log.append("aaaa\n");    // 5
  log.append("bbbb\n");    // 10: exactly at the limit, still one file
  log.append("cc\n");      // past it: the first file becomes .1
  // After the rotation the current file holds "cc\n", 3 bytes; these 7 make 10, at the limit, so
  // they still fit.
  log.append("dddddd\n");  // 3 + 7 = 10
  log.append("e\n");       // past it again: the oldest lines are dropped
  EXPECT_EQ(contents(file("server.log.1")), "cc\ndddddd\n");
  EXPECT_EQ(contents(file("server.log")), "e\n");
  EXPECT_FALSE(std::filesystem::exists(file("server.log.2")));
}

TEST_F(RotatingLogTest, AWriteLargerThanTheLimitGoesWholeIntoAFileOfItsOwn) {
  RotatingLog log(file("server.log"), 4);
  log.append("ab\n");
  // 3 + 11 passes 4, so "ab\n" moves to .1 and the 11 bytes go whole into the new file; "z\n" then
  // makes 13, rotating again, and this long line replaces "ab\n" as .1.
  log.append("0123456789\n");
  log.append("z\n");
  EXPECT_EQ(contents(file("server.log.1")), "0123456789\n");
  EXPECT_EQ(contents(file("server.log")), "z\n");
}

TEST_F(RotatingLogTest, AppendsToWhatAnEarlierRunLeftAndCountsIt) {
  {
    std::ofstream earlier(file("server.log"), std::ios::binary);
    earlier << "earlier run\n";  // 12
  }
  RotatingLog log(file("server.log"), 16);
  log.append("now\n");  // 16: at the limit
  EXPECT_EQ(contents(file("server.log")), "earlier run\nnow\n");
  log.append("x\n");
  EXPECT_EQ(contents(file("server.log.1")), "earlier run\nnow\n");
  EXPECT_EQ(contents(file("server.log")), "x\n");
}

TEST_F(RotatingLogTest, BytesArriveUnchanged) {
  RotatingLog log(file("server.log"), kLogFileLimit);
  // The explicit length 16 keeps the NUL: 6 for "line\r\n", 3 for "nul", 1 for the NUL, 4 for
  // "byte", 1 for 0xFF and 1 for "\n".
  const std::string bytes("line\r\nnul\0byte\xff\n", 16);
  log.append(bytes);
  log.append("");
  EXPECT_EQ(contents(file("server.log")), bytes);
  // A zero-byte append writes nothing and does not rotate.
  EXPECT_FALSE(std::filesystem::exists(file("server.log.1")));
}

}  // namespace
}  // namespace service_host
