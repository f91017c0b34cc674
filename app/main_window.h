// TfrmMain: the updater's one window. It shows what the update run reports
// and turns the user's commands into runs; the run itself lives in
// update_run.h and knows nothing of widgets.
//
// A run works on its own thread with its own setup, taken from the window's
// state at Start; it reports through a RunBridge, and the window shows the reports on
// its thread in the order they were made. A dialog of the run holds back the
// reports after it until the user has closed it, as the sequence expects;
// the window's own dialogs (Help, About, the quit guard) and its menus hold
// back nothing, and nothing the window does pauses the instrument's line.
//
// Life: FormShow runs when the window is first shown (start-up, settings,
// objects, port list); FormClose runs on every close (settings written back,
// empty error file deleted, objects destroyed, the log last). While a run is
// active the window's close command is refused by the quit guard.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_objects.h"
#include "app_state.h"
#include "run_bridge.h"
#include "update_run.h"
#include "update_ui.h"

namespace Ui {
class TfrmMain;
}

namespace varn {

// How the window asks the user. The window uses message boxes and the file
// dialog by default; tests put a recorder in its place.
class DialogPresenter {
 public:
  virtual ~DialogPresenter() = default;
  // OK-only, centred on `parent`, kept on top, with the kind's icon and sound.
  virtual void Notice(QWidget* parent, const QString& caption, const QString& text,
                      NoticeKind kind) = 0;
  // OK/Cancel with the exclamation icon, Cancel the default; true for OK.
  virtual bool Ask(QWidget* parent, const QString& caption, const QString& text) = 0;
  // The file-open dialog; an empty text when the user cancelled.
  virtual QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                           const QString& folder) = 0;
};

class TfrmMain : public QMainWindow, public UpdateUI {
  Q_OBJECT

 public:
  // arguments: the command line without the program name.
  explicit TfrmMain(std::vector<std::string> arguments, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Not owned; null goes back to the message boxes.
  void SetDialogPresenter(DialogPresenter* presenter);

  // Picks the listed port with this short name, as if the user had chosen
  // it; nothing happens when it is not listed.
  void SelectPortNamed(std::string_view portName);

  // The demo instrument's port: selected like SelectPortNamed, but never
  // remembered, so the next start without the demo keeps the user's port.
  void SelectDemoPort(std::string_view portName);

  // The window's state; a run takes its setup from it at Start and never
  // writes to it.
  AppState& State() { return state_; }
  // Whether the window is showing a run: from Start until it has shown the
  // run's end.
  bool& Updating() { return updating_; }
  AppObjects& Objects() { return objects_; }
  UpdateRun& Run() { return run_; }

  // UpdateUI, on the window's thread: the window's own notices, and the
  // run's reports as the window shows them.
  void BeginRun() override;
  void EndRun() override;
  void ShowStatus(std::string_view text) override;
  void HideStatus() override;
  void SetProgress(int32_t position) override;
  void ShowConnectHint(std::string_view text) override;
  void Notice(std::string_view caption, std::string_view text, NoticeKind kind) override;
  bool Ask(std::string_view caption, std::string_view text) override;
  void Beep(NoticeKind kind) override;
  void ProcessEvents() override;

  // The three one-shot timers of the window.
  QTimer timerStart;
  QTimer timerEraseWarn;
  QTimer timerConstructorErrors;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ConnectHandlers();
  void FormShow();
  void ShowCaptions();
  void ApplyCommandLine();
  void CreateObjects();
  void FormClose();
  void FillPortList();
  void ShowTargetTexts();
  void ShowFirmwareLabel(bool typeFromName);
  void ConnectBridge();
  void StartRun();
  void JoinRun();
  void RunEnded();
  // Shows a report of the run now, or after the run's dialog that is open.
  void Report(std::function<void()> show);

  void cbCommPortDropDown();
  void cbCommPortChange(int index);
  void btnCloseClick();
  void btnStartClick();
  void timerStartTimer();
  void timerEraseWarnTimer();
  void timerConstructorErrorsTimer();
  void UpdateFirmware1Click();
  void OpenFirmwareFile1Click();
  void Exit1Click();
  void VerboseErrorFile1Click();
  void ForceFindAllCommPorts1Click();
  void DontEraseData1Click();
  void PromptforSerialNumber1Click();
  void Help2Click();
  void About1Click();

  // The quit guard: true when the window may close now.
  bool QuitGuard();

  std::unique_ptr<Ui::TfrmMain> ui_;
  std::unique_ptr<DialogPresenter> messageBoxes_;
  DialogPresenter* presenter_ = nullptr;
  std::vector<std::string> arguments_;
  AppState state_;
  AppObjects objects_;
  UpdateRun run_;
  RunBridge bridge_;
  std::thread worker_;
  std::deque<std::function<void()>> reports_;
  bool showingReports_ = false;
  std::string rememberedPort_;  // the stored port read at start-up
  bool demoPort_ = false;
  bool updating_ = false;
  bool shown_ = false;
  bool closed_ = false;
  bool closeConfirmed_ = false;  // the close was asked for by the program, not the system
};

}  // namespace varn
