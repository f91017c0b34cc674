// RunBridge: what an update run on a worker thread shows in the window.
//
// The run calls the UpdateUI methods below on its own thread; each becomes a
// queued signal that the window handles on its thread, in the order the run
// made them. Only Ask waits: the run's thread blocks until the window calls
// Answer (or Close). Everything else returns at once, so no dialog, menu or
// repaint of the window ever pauses the instrument's line. ProcessEvents does
// nothing: the window's thread keeps its own events going.
//
// Close (window's thread) ends the bridge: a waiting question is answered
// Cancel, later reports are dropped and Closed() tells the run to stop. The
// bridge belongs to the window's thread and must outlive the run.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "update_ui.h"

namespace varn {

class RunBridge : public QObject, public UpdateUI {
  Q_OBJECT

 public:
  explicit RunBridge(QObject* parent = nullptr) : QObject(parent) {}

  // UpdateUI, called on the run's thread.
  void BeginRun() override;
  void EndRun() override;
  void ShowStatus(std::string_view text) override;
  void HideStatus() override;
  void SetProgress(int32_t position) override;
  void ShowConnectHint(std::string_view text) override;
  void Notice(std::string_view caption, std::string_view text, NoticeKind kind) override;
  bool Ask(std::string_view caption, std::string_view text) override;
  void Beep(NoticeKind kind) override;
  void ProcessEvents() override {}

  // Window's thread: the user's answer to the question last asked.
  void Answer(bool ok);
  // Window's thread: see above. Not undone.
  void Close();
  // Any thread.
  bool Closed() const { return closed_; }

 signals:
  void runEnded();
  void statusShown(const QString& text);
  void statusHidden();
  void progressSet(int position);
  void hintShown(const QString& text);
  void noticeShown(const QString& caption, const QString& text, int kind);
  void questionAsked(const QString& caption, const QString& text);
  void beeped(int kind);

 private:
  std::atomic<bool> closed_{false};
  std::mutex answerMutex_;
  std::condition_variable answered_;
  std::optional<bool> answer_;
};

}  // namespace varn
