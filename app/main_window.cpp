/*
 * Implements the updater's main window, which drives a firmware update from a worker thread. The
 * first show event runs FormShow, which reads settings and the command line, creates the loader
 * objects and fills the port list. Start arms a short single-shot timer, and its tick spawns the
 * worker thread. The worker's reports reach the window as queued bridge signals, which Report runs
 * one at a time. Closing passes through QuitGuard, which refuses while updating_ is set. FormClose
 * then joins the worker, writes the settings and destroys the objects, and the destructor repeats
 * that only if it never ran.
 */
#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <cstdio>

#include "app_config.h"
#include "app_firmware_file.h"
#include "app_texts.h"
#include "builtin_firmware.h"
#include "message_dialog.h"
#include "ui_main_window.h"

namespace varn {

namespace {

constexpr int kClientWidth = 313;
constexpr int kClientHeight = 262;
// The form was laid out for 8 point MS Sans Serif; a 10-pixel sans face keeps
// its texts inside their controls. A label whose text (a long instrument
// name) is still too wide gets a smaller face, down to the minimum.
constexpr int kFormFontPixels = 10;
constexpr int kMinimumLabelFontPixels = 8;
constexpr int kImageSize = 48;
constexpr int kTimerStartMs = 100;
constexpr int kTimerEraseWarnMs = 500;
constexpr int kTimerConstructorErrorsMs = 100;
constexpr const char* kLaunchErrorCaption = "Application Launch Error";
constexpr const char* kFrmMainLogSource = "VarnBSL frmMain";
constexpr const char* kOpenDialogTitle = "Please select a firmware file";
constexpr const char* kOpenDialogFilter = "Firmware File (*.txt);;Any File (*.*)";

// The explicit length is needed because a string_view need not be null-terminated.
QString Q(std::string_view text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Sets a one-line label's text in the largest face, down to the minimum,
// at which it fits the label's fixed width.
void SetFittedText(QLabel* label, const QString& text) {
  // Example: the font starts at 10 pixels and shrinks by 1 while the text is wider than the label;
  // at 8 pixels it stops even if the text still overflows.
  QFont face = label->font();
  face.setPixelSize(kFormFontPixels);
  while (face.pixelSize() > kMinimumLabelFontPixels &&
         QFontMetrics(face).horizontalAdvance(text) > label->width()) {
    face.setPixelSize(face.pixelSize() - 1);
  }
  label->setFont(face);
  label->setText(text);
}

// Designer leaves menu separators unnamed; they get the form's names.
void NameSeparator(QMenu* menu, const char* name) {
  // Every separator in the menu gets the same name.
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) action->setObjectName(name);
  }
}

// The product picture: an instrument with a display and a serial cable.
QPixmap ProductPicture() {
  // A 48-pixel square on a transparent background: a rounded body, a screen, a 2-by-3 grid of keys
  // and a cable leading off to the lower right.
  QPixmap picture(kImageSize, kImageSize);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(40, 60, 90), 2));
  painter.setBrush(QColor(70, 110, 160));
  painter.drawRoundedRect(QRectF(8, 4, 28, 40), 4, 4);
  painter.setBrush(QColor(190, 225, 190));
  painter.drawRect(QRectF(12, 9, 20, 12));
  painter.setBrush(QColor(230, 230, 230));
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 3; ++col) painter.drawEllipse(QRectF(12 + col * 7, 26 + row * 8, 5, 5));
  }
  painter.setPen(QPen(QColor(40, 40, 40), 3));
  painter.drawLine(QPointF(36, 30), QPointF(44, 30));
  painter.drawLine(QPointF(44, 30), QPointF(44, 46));
  return picture;
}

// The default presenter, which shows modal dialogs. Tests or other callers can replace it through
// SetDialogPresenter.
class MessageBoxPresenter : public DialogPresenter {
 public:
  void Notice(QWidget* parent, const QString& caption, const QString& text,
              NoticeKind kind) override {
    // Every notice beeps and then blocks in the dialog's event loop; the last argument is false
    // only for kPlain.
    MessageDialog box(parent, caption, text, MessageDialog::Kind::kNotice, IconOf(kind),
                      kind != NoticeKind::kPlain);
    QApplication::beep();
    box.exec();
  }

  bool Ask(QWidget* parent, const QString& caption, const QString& text) override {
    MessageDialog box(parent, caption, text, MessageDialog::Kind::kQuestion,
                      QStyle::SP_MessageBoxWarning, true);
    QApplication::beep();
    // The answer is true only when the dialog is accepted.
    return box.exec() == QDialog::Accepted;
  }

  QString OpenFile(QWidget* parent, const QString& title, const QString& filter,
                   const QString& folder) override {
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix("txt");
    dialog.setOption(QFileDialog::ReadOnly, false);
    // A cancelled dialog, or one with no selected file, yields an empty string, which callers
    // treat as "nothing chosen".
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
  }

 private:
  // Warning and plain notices both fall through to the warning icon.
  static QStyle::StandardPixmap IconOf(NoticeKind kind) {
    switch (kind) {
      case NoticeKind::kError:
        return QStyle::SP_MessageBoxCritical;
      case NoticeKind::kInformation:
        return QStyle::SP_MessageBoxInformation;
      case NoticeKind::kConfirmation:
        return QStyle::SP_MessageBoxQuestion;
      case NoticeKind::kWarning:
      case NoticeKind::kPlain:
        break;
    }
    return QStyle::SP_MessageBoxWarning;
  }
};

}  // namespace

TfrmMain::TfrmMain(std::vector<std::string> arguments, QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::TfrmMain>()),
      messageBoxes_(std::make_unique<MessageBoxPresenter>()),
      arguments_(std::move(arguments)) {
  // The presenter starts as the owned message-box presenter; SetDialogPresenter falls back to it
  // when given null.
  presenter_ = messageBoxes_.get();
  ui_->setupUi(this);
  // CustomizeWindowHint keeps only the listed hints, so the window has a title, a system menu and
  // a close button but no minimize or maximize buttons.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QFont formFont = font();
  formFont.setPixelSize(kFormFontPixels);
  setFont(formFont);
  ui_->Image1->setPixmap(ProductPicture());
  NameSeparator(ui_->File1, "N1");
  NameSeparator(ui_->Help1, "N2");
  timerStart.setObjectName("timerStart");
  timerEraseWarn.setObjectName("timerEraseWarn");
  timerConstructorErrors.setObjectName("timerConstructorErrors");
  timerStart.setInterval(kTimerStartMs);
  timerEraseWarn.setInterval(kTimerEraseWarnMs);
  timerConstructorErrors.setInterval(kTimerConstructorErrorsMs);
  // Each timer fires once per start; the handlers also stop their timer before doing anything.
  for (QTimer* timer : {&timerStart, &timerEraseWarn, &timerConstructorErrors}) {
    timer->setSingleShot(true);
  }
  ConnectHandlers();
  ConnectBridge();
  // The fixed height adds the menu bar to the client area.
  setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

// A window destroyed during a run (the program is ending) stops the run at
// its next progress report and waits for it: the run uses the objects.
TfrmMain::~TfrmMain() {
  bridge_.Close();
  JoinRun();
  if (!closed_ && shown_) FormClose();
}

void TfrmMain::SetDialogPresenter(DialogPresenter* presenter) {
  presenter_ = presenter != nullptr ? presenter : messageBoxes_.get();
}

void TfrmMain::ConnectHandlers() {
  connect(ui_->cbCommPort, &PortComboBox::dropDown, this, &TfrmMain::cbCommPortDropDown);
  connect(ui_->cbCommPort, &QComboBox::activated, this, &TfrmMain::cbCommPortChange);
  connect(ui_->btnClose, &QPushButton::clicked, this, &TfrmMain::btnCloseClick);
  connect(ui_->btnStart, &QPushButton::clicked, this, &TfrmMain::btnStartClick);
  connect(&timerStart, &QTimer::timeout, this, &TfrmMain::timerStartTimer);
  connect(&timerEraseWarn, &QTimer::timeout, this, &TfrmMain::timerEraseWarnTimer);
  connect(&timerConstructorErrors, &QTimer::timeout, this, &TfrmMain::timerConstructorErrorsTimer);
  connect(ui_->UpdateFirmware1, &QAction::triggered, this, &TfrmMain::UpdateFirmware1Click);
  connect(ui_->OpenFirmwareFile1, &QAction::triggered, this, &TfrmMain::OpenFirmwareFile1Click);
  connect(ui_->Exit1, &QAction::triggered, this, &TfrmMain::Exit1Click);
  connect(ui_->VerboseErrorFile1, &QAction::triggered, this, &TfrmMain::VerboseErrorFile1Click);
  connect(ui_->ForceFindAllCommPorts1, &QAction::triggered, this,
          &TfrmMain::ForceFindAllCommPorts1Click);
  connect(ui_->DontEraseData1, &QAction::triggered, this, &TfrmMain::DontEraseData1Click);
  connect(ui_->PromptforSerialNumber1, &QAction::triggered, this,
          &TfrmMain::PromptforSerialNumber1Click);
  connect(ui_->Help2, &QAction::triggered, this, &TfrmMain::Help2Click);
  connect(ui_->About1, &QAction::triggered, this, &TfrmMain::About1Click);
  // The serial-number field writes straight into the state, so a run started later picks up the
  // text typed so far.
  connect(ui_->newSNstr, &QLineEdit::textChanged, this,
          [this](const QString& text) { state_.newSerialNumber = text.toStdString(); });
}

// Every report of the run reaches the window as a queued signal.
void TfrmMain::ConnectBridge() {
  // Queued connections make each handler run on the window's thread even when the worker thread
  // emits the signal.
  constexpr auto kQueued = Qt::QueuedConnection;
  connect(
      &bridge_, &RunBridge::runEnded, this, [this] { Report([this] { RunEnded(); }); }, kQueued);
  connect(
      &bridge_, &RunBridge::statusShown, this,
      [this](const QString& text) { Report([this, text] { ShowStatus(text.toStdString()); }); },
      kQueued);
  connect(
      &bridge_, &RunBridge::statusHidden, this, [this] { Report([this] { HideStatus(); }); },
      kQueued);
  connect(
      &bridge_, &RunBridge::progressSet, this,
      [this](int position) { Report([this, position] { SetProgress(position); }); }, kQueued);
  connect(
      &bridge_, &RunBridge::hintShown, this,
      [this](const QString& text) {
        Report([this, text] { ShowConnectHint(text.toStdString()); });
      },
      kQueued);
  connect(
      &bridge_, &RunBridge::noticeShown, this,
      [this](const QString& caption, const QString& text, int kind) {
        Report([this, caption, text, kind] {
          presenter_->Notice(this, caption, text, static_cast<NoticeKind>(kind));
        });
      },
      kQueued);
  connect(
      &bridge_, &RunBridge::questionAsked, this,
      [this](const QString& caption, const QString& text) {
        // The user's answer goes back through the bridge to the run that asked.
        Report([this, caption, text] { bridge_.Answer(presenter_->Ask(this, caption, text)); });
      },
      kQueued);
  connect(
      &bridge_, &RunBridge::beeped, this,
      [this](int kind) { Report([this, kind] { Beep(static_cast<NoticeKind>(kind)); }); }, kQueued);
}

// A report that arrives while a report's dialog is open (inside that
// dialog's event loop) waits in the queue until the dialog is closed.
void TfrmMain::Report(std::function<void()> show) {
  reports_.push_back(std::move(show));
  if (showingReports_) return;
  showingReports_ = true;
  while (!reports_.empty()) {
    // Each report is moved out and popped before it runs, so one queued while it runs lands behind
    // the rest and no report runs twice.
    const std::function<void()> next = std::move(reports_.front());
    reports_.pop_front();
    next();
  }
  showingReports_ = false;
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first show event runs the start-up; later ones, for example after a restore, do
  // nothing.
  if (shown_) return;
  shown_ = true;
  FormShow();
}

// The whole start-up, in the order the later steps need: captions name
// the error file, the settings pick the log level, the objects list ports.
void TfrmMain::FormShow() {
  ShowCaptions();
  ApplyCommandLine();
  const StoredConfig config = AppConfigRead();
  AppConfigApply(state_, config);
  // The remembered port is kept aside so that FormClose can write it back when the demo port was
  // chosen.
  if (config.portRemembered) rememberedPort_ = config.commPort.view();
  ui_->ForceFindAllCommPorts1->setChecked(state_.findAllComms);
  ui_->VerboseErrorFile1->setChecked(state_.verboseLog);
  CreateObjects();
  AppLoadPorts(state_, objects_.portLister.get(),
               config.portRemembered ? config.commPort.view() : std::string_view());
  FillPortList();
  ShowTargetTexts();
  ShowFirmwareLabel(true);
  AppSetBuiltInTarget(state_, objects_);
  // The erase warning is shown 500 ms after start-up, and only when the built-in target erases
  // data and neither factory nor replacement mode is on.
  if (AppUpdateErasesData(static_cast<InstrumentType>(state_.target.type)) && !state_.factoryMode &&
      !state_.replacementMode) {
    timerEraseWarn.start();
  }
  // A negative loader status shows the launch error 100 ms later and then closes the window.
  if (AppLoaderStatus(objects_) < 0) timerConstructorErrors.start();
}

void TfrmMain::ShowCaptions() {
  const auto buildType = static_cast<InstrumentType>(kBuiltInFirmwareType);
  // The target's name comes from the build's firmware type, not from any file opened later.
  state_.target.name = InstrumentTypeRow(buildType).displayName;
  setWindowTitle(Q(AppCaption(state_)));
  QCoreApplication::setApplicationName(Q(state_.target.name.view()) + " Updater");
  ui_->About1->setText("&" + Q(AboutCaption(state_.target.name.view())));
}

void TfrmMain::ApplyCommandLine() {
  std::vector<const char*> argv;
  // The pointers refer to the strings in arguments_, which outlive the call.
  for (const std::string& argument : arguments_) argv.push_back(argument.c_str());
  AppApplyArguments(state_, static_cast<int>(argv.size()), argv.data());
  // Opening a file is possible only in replacement mode; the serial-number and keep-data options
  // appear only in factory mode.
  ui_->OpenFirmwareFile1->setEnabled(state_.replacementMode);
  ui_->PromptforSerialNumber1->setVisible(state_.factoryMode);
  ui_->DontEraseData1->setVisible(state_.factoryMode);
}

void TfrmMain::CreateObjects() {
  state_.dataFolder = AppDataFolder();
  state_.errorFileName = AppErrorFileName(state_);
  AppObjectsCreate(objects_, state_.errorFileName, state_.verboseLog);
  UpdateRunBind(run_, objects_, bridge_);
  if (objects_.loader != nullptr) {
    objects_.loader->progressHook = [this](int32_t, int32_t, int32_t, char operation) {
      // The run goes on only while UpdateRunProgress allows it and the bridge is still open.
      return UpdateRunProgress(run_, operation) && !bridge_.Closed();
    };
  }
}

void TfrmMain::FillPortList() {
  // The combo box's signals are held while it is refilled, so clearing and re-adding items reaches
  // no handler.
  QSignalBlocker block(ui_->cbCommPort);
  ui_->cbCommPort->clear();
  for (uint32_t i = 0; i < state_.portCount; ++i) {
    ui_->cbCommPort->addItem(Q(state_.ports[i].description.view()));
  }
  if (state_.portCount > 0) {
    ui_->cbCommPort->setCurrentIndex(state_.selectedPort);
  } else {
    // With no ports, a placeholder item is added, nothing is shown as selected and Start stays
    // disabled.
    ui_->cbCommPort->addItem(kNoCommPortsText);
    ui_->cbCommPort->setCurrentIndex(-1);
    ui_->btnStart->setEnabled(false);
  }
}

void TfrmMain::ShowTargetTexts() {
  const std::string_view name = state_.target.name.view();
  SetFittedText(ui_->userText1, Q(UserText1(name)));
  SetFittedText(ui_->commLabel, Q(CommLabelText(name)));
  SetFittedText(ui_->lblConnect, Q(ConnectHintText(name)));
}

// The firmware the loader holds: for a file whose name gave the type, the
// type's name and the version ("FieldHarbor 1.10"); otherwise the file's
// own label.
void TfrmMain::ShowFirmwareLabel(bool typeFromName) {
  std::string label = AppFirmwareLabel(objects_);
  const HostBSL* loader = objects_.loader.get();
  const auto type = loader != nullptr ? static_cast<InstrumentType>(loader->firmwareType)
                                      : InstrumentType::UNKNOWN;
  // When the type did not come from the name, or is unknown, the file's own label from
  // AppFirmwareLabel stays; a version of zero or less is left out.
  if (typeFromName && type != InstrumentType::UNKNOWN) {
    label = InstrumentTypeRow(type).displayName;
    if (loader->firmwareVersion > 0) {
      label += " " + VersionText(static_cast<uint32_t>(loader->firmwareVersion));
    }
  }
  SetFittedText(ui_->userText2, Q(label));
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // A window that was never shown, or is already closed, closes without the guard.
  if (closed_ || !shown_) {
    event->accept();
    return;
  }
  // Close and the launch-error path set closeConfirmed_ to skip the guard; Exit and the title-bar
  // button still go through it.
  if (!closeConfirmed_ && !QuitGuard()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
}

bool TfrmMain::QuitGuard() {
  if (updating_) {
    Notice("Don't Quit Now!", QuitGuardText(AppCaption(state_), state_.target.name.view()),
           NoticeKind::kWarning);
    return false;
  }
  // Runs only when no update is in progress; the flag is cleared before the close is allowed.
  run_.keepRunning = false;
  return true;
}

void TfrmMain::FormClose() {
  // Set first so that the destructor does not repeat this work and later close events are accepted
  // directly.
  closed_ = true;
  // The timers are stopped so that no tick can run after the objects are destroyed.
  for (QTimer* timer : {&timerStart, &timerEraseWarn, &timerConstructorErrors}) timer->stop();
  JoinRun();
  if (demoPort_) {
    // With the demo port selected, a copy of the state carries the remembered port instead, so the
    // demo port is never saved as the user's port.
    AppState stored = state_;
    stored.commPort = rememberedPort_;
    AppConfigWrite(stored);
  } else {
    AppConfigWrite(state_);
  }
  // A log file that is still empty is deleted rather than left behind.
  if (objects_.log != nullptr && objects_.log->FileSize() == 0) {
    std::remove(state_.errorFileName.c_str());
  }
  AppObjectsDestroy(objects_);
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // Enter clicks Start while it is the default button, otherwise Close; EndRun makes Close the
    // default after a run.
    QPushButton* button = ui_->btnStart->isDefault() ? ui_->btnStart : ui_->btnClose;
    if (button->isEnabled()) button->click();
    return;
  }
  if (key == Qt::Key_Escape) {
    if (ui_->btnClose->isEnabled()) ui_->btnClose->click();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void TfrmMain::cbCommPortDropDown() {
  QSignalBlocker block(ui_->cbCommPort);
  ui_->cbCommPort->clear();
  // The port list is reloaded every time it drops down.
  uint32_t count = AppReloadPorts(state_, objects_.portLister.get());
  for (uint32_t i = 0; i < count; ++i) {
    ui_->cbCommPort->addItem(Q(state_.ports[i].description.view()));
  }
  if (count == 0) {
    ui_->cbCommPort->addItem(kNoCommPortsText);
    ui_->cbCommPort->setCurrentIndex(-1);
  } else if (static_cast<uint32_t>(state_.selectedPort) < count) {
    ui_->cbCommPort->setCurrentIndex(state_.selectedPort);
  } else {
    ui_->cbCommPort->setCurrentIndex(0);
  }
}

void TfrmMain::SelectPortNamed(std::string_view portName) {
  for (uint32_t i = 0; i < state_.portCount; ++i) {
    if (state_.ports[i].portName == portName) {
      ui_->cbCommPort->setCurrentIndex(static_cast<int>(i));
      // setCurrentIndex does not emit activated, so the change handler is called directly; a name
      // that matches no port changes nothing.
      cbCommPortChange(static_cast<int>(i));
      return;
    }
  }
}

void TfrmMain::SelectDemoPort(std::string_view portName) {
  SelectPortNamed(portName);
  // Set only if the selection really took, so a missing demo port is not treated as the demo.
  demoPort_ = state_.commPort.view() == portName;
}

void TfrmMain::cbCommPortChange(int index) {
  // Start is enabled only when AppSelectPort accepts the index; a refusal leaves the button as it
  // was.
  if (AppSelectPort(state_, index)) ui_->btnStart->setEnabled(true);
}

void TfrmMain::btnCloseClick() {
  // The guard is skipped because Close is disabled during a run.
  closeConfirmed_ = true;
  close();
}

// Start and "&Update Firmware" both arm the timer, so the click returns and
// the window repaints before the run starts. Close is disabled at once:
// closing before the tick would destroy the objects the run needs.
void TfrmMain::btnStartClick() {
  ui_->btnStart->setEnabled(false);
  ui_->btnClose->setEnabled(false);
  ui_->UpdateFirmware1->setEnabled(false);
  ui_->OpenFirmwareFile1->setEnabled(false);
  timerStart.start();
}

void TfrmMain::UpdateFirmware1Click() { btnStartClick(); }

void TfrmMain::timerStartTimer() {
  timerStart.stop();
  // A tick after closing, or while a run is already going, is ignored.
  if (closed_ || updating_) return;
  StartRun();
}

// The window counts as updating from here until it has shown the run's end.
void TfrmMain::StartRun() {
  // The previous worker has finished, but its thread object is still joinable; assigning to a
  // joinable std::thread would call std::terminate.
  JoinRun();
  updating_ = true;
  BeginRun();
  worker_ =
      std::thread([this, setup = UpdateRunSetupFrom(state_)] { UpdateRunExecute(run_, setup); });
}

void TfrmMain::JoinRun() {
  if (worker_.joinable()) worker_.join();
}

// The run has said its last word. A new serial number is for one run only;
// the controls go back.
void TfrmMain::RunEnded() {
  state_.replaceSerialNumber = false;
  state_.newSerialNumber.Clear();
  updating_ = false;
  EndRun();
}

void TfrmMain::timerEraseWarnTimer() {
  timerEraseWarn.stop();
  Notice("Data Erase Warning", DataEraseWarningText(AppCaption(state_), state_.target.name.view()),
         NoticeKind::kWarning);
}

void TfrmMain::timerConstructorErrorsTimer() {
  timerConstructorErrors.stop();
  const int32_t status = AppLoaderStatus(objects_);
  Notice(kLaunchErrorCaption, LaunchErrorText(AppCaption(state_), status), NoticeKind::kError);
  LogMessage(objects_.log.get(), LOG_ERRORS, kFrmMainLogSource,
             "HostBSL class got an constructor error (%d)", status);
  // The window closes without the quit guard after the error is shown and logged.
  closeConfirmed_ = true;
  close();
}

void TfrmMain::OpenFirmwareFile1Click() {
  if (updating_) {
    // A file cannot be opened while a run is going.
    AppRefuseFirmwareFile(state_, *this);
    return;
  }
  const QString path =
      presenter_->OpenFile(this, kOpenDialogTitle, kOpenDialogFilter, QDir::currentPath());
  if (path.isEmpty()) return;
  bool retargeted = false;
  // A negative result means the open failed; the window keeps its labels and button states.
  if (AppOpenFirmwareFile(state_, objects_, *this, QDir::toNativeSeparators(path).toStdString(),
                          &retargeted) < 0) {
    return;
  }
  // A file whose name gives no type is programmed as the default type; the
  // texts keep naming the target they named before.
  if (retargeted) ShowTargetTexts();
  ShowFirmwareLabel(retargeted);
  ui_->btnStart->setEnabled(true);
  ui_->UpdateFirmware1->setEnabled(true);
}

void TfrmMain::Exit1Click() { close(); }

void TfrmMain::VerboseErrorFile1Click() {
  state_.verboseLog = ui_->VerboseErrorFile1->isChecked();
  // The live log switches level at once, not only at the next start.
  if (objects_.log != nullptr) objects_.log->SetLevel(state_.verboseLog ? LOG_VERBOSE : LOG_ERRORS);
}

void TfrmMain::ForceFindAllCommPorts1Click() {
  state_.findAllComms = ui_->ForceFindAllCommPorts1->isChecked();
}

void TfrmMain::DontEraseData1Click() { state_.dontEraseData = ui_->DontEraseData1->isChecked(); }

void TfrmMain::PromptforSerialNumber1Click() {
  state_.replaceSerialNumber = ui_->PromptforSerialNumber1->isChecked();
  // Both serial-number controls are shown together only while the option is checked.
  ui_->newSNstr->setVisible(state_.replaceSerialNumber);
  ui_->newSN->setVisible(state_.replaceSerialNumber);
  if (state_.replaceSerialNumber) ui_->newSNstr->setFocus();
}

void TfrmMain::Help2Click() {
  const auto buildType = static_cast<InstrumentType>(kBuiltInFirmwareType);
  // The erase paragraph follows the build's firmware type, not the file opened since.
  const bool erases = InstrumentTypeRow(buildType).eraseData != 0;
  Notice("Help", HelpText(AppCaption(state_), state_.target.name.view(), erases),
         NoticeKind::kPlain);
}

void TfrmMain::About1Click() {
  Notice(AboutCaption(state_.target.name.view()), AboutText(VARNBSL_ENGINE_VERSION),
         NoticeKind::kInformation);
}

void TfrmMain::BeginRun() {
  timerStart.stop();
  ui_->cbCommPort->setEnabled(false);
  ui_->btnStart->setEnabled(false);
  ui_->btnClose->setEnabled(false);
  ui_->UpdateFirmware1->setEnabled(false);
  ui_->OpenFirmwareFile1->setEnabled(false);
  // Shows a wait cursor until EndRun restores it.
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TfrmMain::EndRun() {
  ui_->btnStart->setEnabled(true);
  ui_->btnStart->setDefault(false);
  ui_->btnClose->setEnabled(true);
  ui_->btnClose->setDefault(true);
  ui_->UpdateFirmware1->setEnabled(true);
  // As at start-up, opening a file is offered only in replacement mode.
  ui_->OpenFirmwareFile1->setEnabled(state_.replacementMode);
  ui_->PromptforSerialNumber1->setChecked(false);
  ui_->newSNstr->setVisible(false);
  ui_->newSN->setVisible(false);
  ui_->newSNstr->clear();
  ui_->cbCommPort->setEnabled(true);
  // The controls lost the focus when they were disabled; a menu opened from
  // the keyboard meanwhile leaves it in the menu bar, which swallows Escape.
  const QWidget* focus = focusWidget();
  if (focus == nullptr || focus == menuBar() || !focus->isEnabled()) ui_->btnClose->setFocus();
  while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
}

void TfrmMain::ShowStatus(std::string_view text) {
  SetFittedText(ui_->statusText, Q(text));
  ui_->statusText->setVisible(true);
}

void TfrmMain::HideStatus() { ui_->statusText->setVisible(false); }

void TfrmMain::SetProgress(int32_t position) { ui_->statusBar->setValue(position); }

void TfrmMain::ShowConnectHint(std::string_view text) { SetFittedText(ui_->lblConnect, Q(text)); }

void TfrmMain::Notice(std::string_view caption, std::string_view text, NoticeKind kind) {
  presenter_->Notice(this, Q(caption), Q(text), kind);
}

bool TfrmMain::Ask(std::string_view caption, std::string_view text) {
  return presenter_->Ask(this, Q(caption), Q(text));
}

// Every kind gives the same system beep.
void TfrmMain::Beep(NoticeKind) { QApplication::beep(); }

// The window's thread runs its own event loop; nothing to pump here.
void TfrmMain::ProcessEvents() { update(); }

}  // namespace varn
