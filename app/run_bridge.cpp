/*
 * Each UpdateUI call of the run becomes one signal, with its texts converted from the local 8-bit
 * encoding, and closed_ is checked first so that nothing is emitted once Close has run. Ask is the
 * one call that waits: it hands off through answer_ under answerMutex_ and sleeps on answered_
 * until Answer or Close wakes it.
 */
#include "run_bridge.h"

namespace varn {

namespace {

QString Q(std::string_view text) {
  // The length is passed explicitly because a string_view need not end in a null.
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The window locks its controls itself before it starts the worker, so no
// click can fall between Start and the run's first report.
void RunBridge::BeginRun() {}

void RunBridge::EndRun() {
  if (!closed_) emit runEnded();
}

void RunBridge::ShowStatus(std::string_view text) {
  if (!closed_) emit statusShown(Q(text));
}

void RunBridge::HideStatus() {
  if (!closed_) emit statusHidden();
}

void RunBridge::SetProgress(int32_t position) {
  if (!closed_) emit progressSet(position);
}

void RunBridge::ShowConnectHint(std::string_view text) {
  if (!closed_) emit hintShown(Q(text));
}

void RunBridge::Notice(std::string_view caption, std::string_view text, NoticeKind kind) {
  if (!closed_) emit noticeShown(Q(caption), Q(text), static_cast<int>(kind));
}

// The old answer is cleared and closed_ is checked under the same lock before the signal goes out,
// so neither a stale answer nor a Close made just before can be missed.
bool RunBridge::Ask(std::string_view caption, std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(answerMutex_);
    if (closed_) return false;
    answer_.reset();
  }
  emit questionAsked(Q(caption), Q(text));
  std::unique_lock<std::mutex> lock(answerMutex_);
  // The predicate guards against spurious wakeups, and a Close makes the call return false even
  // when an answer has already arrived.
  answered_.wait(lock, [this] { return answer_.has_value() || closed_; });
  return !closed_ && answer_.value_or(false);
}

void RunBridge::Beep(NoticeKind kind) {
  if (!closed_) emit beeped(static_cast<int>(kind));
}

void RunBridge::Answer(bool ok) {
  {
    std::lock_guard<std::mutex> lock(answerMutex_);
    answer_ = ok;
  }
  answered_.notify_all();
}

// Although closed_ is atomic, setting it under the mutex keeps a waiting Ask from testing its
// predicate between the store and the notify.
void RunBridge::Close() {
  {
    std::lock_guard<std::mutex> lock(answerMutex_);
    closed_ = true;
  }
  answered_.notify_all();
}

}  // namespace varn
