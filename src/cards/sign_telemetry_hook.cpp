#include "cards/sign_telemetry_hook.h"

#include <memory>
#include <mutex>
#include <utility>

namespace dokel::cards {
namespace {

std::mutex& recorderMutex() {
  static std::mutex mu;
  return mu;
}
std::shared_ptr<const SignOutcomeRecorder>& recorderSlot() {
  static std::shared_ptr<const SignOutcomeRecorder> slot;
  return slot;
}

}  // namespace

void setSignOutcomeRecorder(SignOutcomeRecorder recorder) {
  auto next = recorder ? std::make_shared<const SignOutcomeRecorder>(std::move(recorder)) : nullptr;
  std::lock_guard lock(recorderMutex());
  recorderSlot() = std::move(next);
}

void reportSignOutcome(int attempts, int successes, const Error* failure) {
  std::shared_ptr<const SignOutcomeRecorder> recorder;
  {
    std::lock_guard lock(recorderMutex());
    recorder = recorderSlot();
  }
  // Called outside the lock: the recorder takes its own lock and writes a state file.
  if (recorder) (*recorder)(attempts, successes, failure);
}

}  // namespace dokel::cards
