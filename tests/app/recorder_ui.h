// A stand-in for the window: records what the run shows and answers its
// questions from a script (OK when the script has run out).
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "update_ui.h"

namespace varn::test {

struct RecordedNotice {
  std::string caption;
  std::string text;
  NoticeKind kind = NoticeKind::kPlain;
};

class RecorderUI : public UpdateUI {
 public:
  void BeginRun() override { ++begins; }
  void EndRun() override { ++ends; }
  void ShowStatus(std::string_view text) override {
    statuses.emplace_back(text);
    statusVisible = true;
    if (onStatus) onStatus(statuses.back());
  }
  void HideStatus() override { statusVisible = false; }
  void SetProgress(int32_t position) override {
    if (progress.empty() || progress.back() != position) progress.push_back(position);
  }
  void ShowConnectHint(std::string_view text) override { hints.emplace_back(text); }
  void Notice(std::string_view caption, std::string_view text, NoticeKind kind) override {
    notices.push_back({std::string(caption), std::string(text), kind});
  }
  bool Ask(std::string_view caption, std::string_view text) override {
    questions.push_back({std::string(caption), std::string(text), NoticeKind::kWarning});
    if (answers.empty()) return true;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void Beep(NoticeKind kind) override { beeps.push_back(kind); }
  void ProcessEvents() override { ++eventPasses; }

  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (const RecordedNotice& notice : notices) captions.push_back(notice.caption);
    return captions;
  }

  int begins = 0;
  int ends = 0;
  int eventPasses = 0;
  bool statusVisible = false;
  std::vector<std::string> statuses;
  std::vector<int32_t> progress;
  std::vector<std::string> hints;
  std::vector<RecordedNotice> notices;
  std::vector<RecordedNotice> questions;
  std::vector<NoticeKind> beeps;
  std::deque<bool> answers;
  // Lets a test act at a given step of the run (for example set a fault).
  std::function<void(const std::string&)> onStatus;
};

}  // namespace varn::test
