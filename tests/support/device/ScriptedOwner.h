#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include <qmt/platform/LinuxPlatform.h>

namespace qmt::test {

// The person at the test device. Unless told otherwise they have biometrics and approve.
class ScriptedOwner {
 public:
  using Prompt = platform::PresencePrompt;

  void approve() { standingAnswer_ = true; }
  void refuse() { standingAnswer_ = false; }
  // The answers to the next prompts; after them the standing answer holds again.
  void answerNext(std::deque<bool> answers) {
    const std::lock_guard lock(mutex_);
    nextAnswers_ = std::move(answers);
  }

  void setCheck(platform::OwnerCheck check) { check_ = check; }
  platform::OwnerCheck check() const { return check_; }

  std::vector<Prompt> prompts() const {
    const std::lock_guard lock(mutex_);
    return prompts_;
  }
  int promptCount() const { return static_cast<int>(prompts().size()); }

  // The presence handler.
  bool answer(const Prompt& prompt) {
    const std::lock_guard lock(mutex_);
    prompts_.push_back(prompt);
    if (nextAnswers_.empty()) return standingAnswer_;
    const bool next = nextAnswers_.front();
    nextAnswers_.pop_front();
    return next;
  }

 private:
  std::atomic<bool> standingAnswer_ = true;
  std::atomic<platform::OwnerCheck> check_ = platform::OwnerCheck::kBiometrics;
  mutable std::mutex mutex_;
  std::deque<bool> nextAnswers_;
  std::vector<Prompt> prompts_;
};

}  // namespace qmt::test
