/*
 * Drives wait_for_job with a scripted PrintSystem whose find_job answers one scripted state per
 * look, so each test fixes how the job moves, when it vanishes and when looking starts to throw.
 * The tests pin which states end the wait, that the wait stops at its time bound with the state
 * last seen, and how a vanished job is judged through job_after_leaving.
 */
#include "job_wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ravlo {
namespace {

using namespace std::chrono_literals;

// A print system whose job goes through the given states, one per look, then stays in the last
// (or is gone, when the last is nothing).
class ScriptedJobs final : public PrintSystem {
 public:
  ScriptedJobs(std::vector<std::optional<const char*>> states, std::optional<JobStatus> ending)
      : states_(std::move(states)), ending_(std::move(ending)) {}

  std::vector<std::string> printer_names() override { return {}; }
  std::optional<std::string> default_printer() override { return std::nullopt; }
  std::optional<PrinterInfo> find_printer(const std::string&) override { return std::nullopt; }
  SubmittedJob submit_job(const PrintJob&) override { throw std::logic_error("not here"); }
  PrinterMedia printer_media(const std::string&) override { return {}; }

  std::optional<JobStatus> find_job(const std::string& printer, int job_id) override {
    EXPECT_EQ(printer, "Label_1");
    // Counts the looks already made: with 2, the first two looks answer and every later one
    // throws.
    if (fail_from_look && looks_ >= *fail_from_look) {
      throw std::runtime_error("the print system went away");
    }
    // Looks past the end of the script repeat its last entry.
    const auto& state = states_[std::min(looks_, states_.size() - 1)];
    ++looks_;
    if (!state) return std::nullopt;
    // The id is the one asked for, and the last field is the look count including this look, so
    // the first answer carries 1.
    return JobStatus{job_id, *state, {}, static_cast<int>(looks_)};
  }
  std::optional<JobStatus> job_after_leaving(const std::string&,
                                             const JobStatus& last_seen) override {
    // Kept so the tests can see which status the wait judged the vanished job from.
    last_seen_before_leaving = last_seen;
    return ending_;
  }

  std::size_t looks() const { return looks_; }
  std::optional<JobStatus> last_seen_before_leaving;
  std::optional<std::size_t> fail_from_look;

 private:
  std::vector<std::optional<const char*>> states_;
  std::optional<JobStatus> ending_;
  std::size_t looks_ = 0;
};

TEST(JobWait, AnswersTheFinalStateOnceTheJobHasEnded) {
  for (const char* end : {"completed", "aborted", "canceled"}) {
    SCOPED_TRACE(end);
    ScriptedJobs jobs({"pending", "processing", end}, std::nullopt);
    const WaitOutcome outcome = wait_for_job(jobs, "Label_1", 17, 10s);
    EXPECT_TRUE(outcome.final);
    EXPECT_EQ(outcome.job.state, end);
    EXPECT_EQ(outcome.job.id, 17);
    EXPECT_EQ(jobs.looks(), 3u);
  }
}

TEST(JobWait, HeldAndStoppedJobsAreNotTheEnd) {
  ScriptedJobs jobs({"held", "stopped", "completed"}, std::nullopt);
  EXPECT_EQ(wait_for_job(jobs, "Label_1", 3, 10s).job.state, "completed");
}

TEST(JobWait, AnswersTheCurrentStateAtTheBound) {
  ScriptedJobs jobs({"processing"}, std::nullopt);
  const auto started = std::chrono::steady_clock::now();
  // The job never ends: the wait must reach the 300 ms bound, look at least twice within it, and
  // give up well before 3 s.
  const WaitOutcome outcome = wait_for_job(jobs, "Label_1", 4, 300ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(outcome.final);
  EXPECT_EQ(outcome.job.state, "processing");
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);
  EXPECT_GE(jobs.looks(), 2u);
}

TEST(JobWait, WithNoTimeLooksOnce) {
  ScriptedJobs jobs({"pending", "completed"}, std::nullopt);
  // A zero bound makes the first look the last, even though the next look would answer completed.
  const WaitOutcome outcome = wait_for_job(jobs, "Label_1", 4, 0ms);
  EXPECT_FALSE(outcome.final);
  EXPECT_EQ(outcome.job.state, "pending");
  EXPECT_EQ(jobs.looks(), 1u);
}

TEST(JobWait, AJobThatLeftIsJudgedFromWhatWasLastSeen) {
  // The second look finds nothing, so the processing status from the first look goes to
  // job_after_leaving, whose completed answer makes the outcome final.
  ScriptedJobs jobs({"processing", std::nullopt}, JobStatus{9, "completed", {}, 1});
  const WaitOutcome outcome = wait_for_job(jobs, "Label_1", 9, 10s);
  EXPECT_TRUE(outcome.final);
  EXPECT_EQ(outcome.job.state, "completed");
  ASSERT_TRUE(jobs.last_seen_before_leaving);
  EXPECT_EQ(jobs.last_seen_before_leaving->state, "processing");
}

TEST(JobWait, AJobGoneAtOnceWasLastSeenPending) {
  // A job that was never seen is handed over as pending, with the id that was asked for.
  ScriptedJobs jobs({std::nullopt}, JobStatus{9, "completed", {}, 0});
  EXPECT_TRUE(wait_for_job(jobs, "Label_1", 9, 10s).final);
  ASSERT_TRUE(jobs.last_seen_before_leaving);
  EXPECT_EQ(jobs.last_seen_before_leaving->state, "pending");
  EXPECT_EQ(jobs.last_seen_before_leaving->id, 9);
}

TEST(JobWait, APrintSystemThatStopsAnsweringLeavesTheJobAsLastSeen) {
  ScriptedJobs jobs({"processing"}, std::nullopt);
  // The third look throws; the wait answers what it last saw instead of passing the error on.
  jobs.fail_from_look = 2;
  const WaitOutcome outcome = wait_for_job(jobs, "Label_1", 6, 10s);
  EXPECT_FALSE(outcome.final);
  EXPECT_EQ(outcome.job.state, "processing");
  EXPECT_EQ(outcome.job.id, 6);
}

TEST(JobWait, AJobThatLeftWithoutAWordIsNotFinal) {
  // With no word on the vanished job, it stays processing and the outcome is not final.
  ScriptedJobs jobs({"processing", std::nullopt}, std::nullopt);
  const WaitOutcome outcome = wait_for_job(jobs, "Label_1", 9, 10s);
  EXPECT_FALSE(outcome.final);
  EXPECT_EQ(outcome.job.state, "processing");
}

}  // namespace
}  // namespace ravlo
