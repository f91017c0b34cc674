// The window, offscreen, with a recorder in place of the message boxes and
// the file dialog. The settings store, the data folder and the port list
// point at a scratch folder.
#include "main_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app_config.h"
#include "app_texts.h"
#include "message_dialog.h"
#include "ti_text_fixture.h"
#include "varnsim.h"

namespace varn {
namespace {

// Gives the whole test binary a single QApplication, made before the first test and destroyed
// after the last; the offscreen platform is forced only when QT_QPA_PLATFORM is unset, so a run
// can still choose a real display.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication keeps a reference to argc and uses argv, so both live here as members for as long
  // as the application exists.
  int argc_ = 1;
  char name_[16] = "test_app_window";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Registering during static initialisation makes gtest run SetUp before any test; gtest owns the
// environment from then on.
const ::testing::Environment* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs a nested event loop for about ms milliseconds, so timers, queued signals and updates posted
// from the run's thread reach the window.
void Spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Spins until `done` or the time is up; returns done().
bool SpinUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done() && std::chrono::steady_clock::now() < end) Spin(20);
  // done() is checked once more after the loop, so a condition met during the last spin still
  // counts.
  return done();
}

struct Shown {
  std::string caption;
  std::string text;
  NoticeKind kind;
};

// Records notices and questions instead of showing boxes, and answers the file dialog from
// fileToOpen.
class RecordingPresenter : public DialogPresenter {
 public:
  void Notice(QWidget*, const QString& caption, const QString& text, NoticeKind kind) override {
    notices.push_back({caption.toStdString(), text.toStdString(), kind});
  }
  bool Ask(QWidget*, const QString& caption, const QString& text) override {
    // Ask has no kind of its own, so questions are recorded as warnings.
    questions.push_back({caption.toStdString(), text.toStdString(), NoticeKind::kWarning});
    // Every question is answered yes.
    return true;
  }
  QString OpenFile(QWidget*, const QString& title, const QString& filter, const QString&) override {
    dialogTitle = title;
    dialogFilter = filter;
    // An empty fileToOpen is what the window sees when the dialog is cancelled.
    return fileToOpen;
  }

  std::vector<Shown> notices;
  std::vector<Shown> questions;
  QString fileToOpen;
  QString dialogTitle;
  QString dialogFilter;
};

void SaveScreenshot(QWidget& window, const char* name) {
  const QByteArray folder = qgetenv("VARNBSL_SCREENSHOT_DIR");
  // Screenshots are only taken when VARNBSL_SCREENSHOT_DIR is set; otherwise nothing happens.
  if (folder.isEmpty()) return;
  window.grab().save(QString::fromUtf8(folder) + "/" + name);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the folder keeps tests from sharing files; the data and config homes both
    // point inside it.
    folder_ = std::filesystem::temp_directory_path() /
              ("varn_window_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "sysfs");
    sysfs_ = (folder_ / "sysfs").string();
    ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
    // The store's file and the one QSettings reads here are the same file.
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    // QSettings gets the same scratch config path, so Store() reads the file the window writes.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((folder_ / "config").string()));
    ::setenv("VARNBSL_PORTS", "COM7=/dev/null;COM9=/dev/zero", 1);
  }

  void TearDown() override {
    // The window goes first, while its folder and environment still exist.
    window_.reset();
    ::unsetenv("VARNBSL_PORTS");
    std::filesystem::remove_all(folder_);
  }

  TfrmMain& Open(std::vector<std::string> arguments = {}) {
    window_ = std::make_unique<TfrmMain>(std::move(arguments));
    // The recorder is installed before show, and the port scan is pointed at the empty scratch
    // sysfs folder.
    window_->SetDialogPresenter(&presenter_);
    window_->State().portEnumOptions.sysfsTtyRoot = sysfs_.c_str();
    window_->show();
    return *window_;
  }

  template <typename T>
  T* Child(const char* name) {
    // A missing child is recorded as a failure, but callers still receive the null pointer.
    T* child = window_->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  std::string Text(const char* label) { return Child<QLabel>(label)->text().toStdString(); }
  QAction* Action(const char* name) { return Child<QAction>(name); }

  // A fresh QSettings on the window's organisation and application names, which reads the scratch
  // folder set in SetUp.
  static QSettings Store() { return QSettings(kSettingsOrganisation, kSettingsApplication); }

  std::filesystem::path folder_;
  std::string sysfs_;
  RecordingPresenter presenter_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(WindowTest, StartUpFillsTextsAndFollowsTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool openEnabled;
    bool factoryItems;
    bool eraseWarning;
  };
  // Only exact -rep or -factory enable opening a file, only -factory shows the factory items, and
  // with neither the erase-warning timer runs.
  const Case cases[] = {
      {{}, false, false, true},
      {{"-rep"}, true, false, false},
      {{"-factory"}, true, true, false},
      {{"-Rep", "/factory"}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.front());
    TfrmMain& window = Open(c.args);
    EXPECT_EQ(window.windowTitle().toStdString(), "FieldHarbor Firmware Updater");
    EXPECT_EQ(Text("userText1"), "This utility updates FieldHarbor firmware to");
    EXPECT_EQ(Text("userText2"), "FieldHarbor 1.10");
    EXPECT_EQ(Text("commLabel"), "Connect to FieldHarbor with Comm Port");
    EXPECT_EQ(Text("lblConnect"), "Connect FieldHarbor to computer comm port.");
    EXPECT_EQ(Action("About1")->text().toStdString(), "&About FieldHarbor Firmware Updater");
    EXPECT_EQ(Action("OpenFirmwareFile1")->isEnabled(), c.openEnabled);
    EXPECT_EQ(Action("PromptforSerialNumber1")->isVisible(), c.factoryItems);
    EXPECT_EQ(Action("DontEraseData1")->isVisible(), c.factoryItems);
    EXPECT_EQ(window.timerEraseWarn.isActive(), c.eraseWarning);
    EXPECT_FALSE(window.timerConstructorErrors.isActive());
    // The defaults come from the built-in target: version 1.10 is held as 110, with the same
    // upload step as for 31532 bytes.
    EXPECT_FLOAT_EQ(window.State().target.uploadProgressIncrement, 1.1203856f);
    EXPECT_EQ(window.State().target.updaterVersion, 110u);
    presenter_.notices.clear();
    // Waits long enough for the erase-warning timer to fire in the cases where it runs, giving
    // exactly one warning notice.
    Spin(650);
    ASSERT_EQ(presenter_.notices.size(), c.eraseWarning ? 1u : 0u);
    if (c.eraseWarning) {
      EXPECT_EQ(presenter_.notices[0].caption, "Data Erase Warning");
      EXPECT_EQ(presenter_.notices[0].kind, NoticeKind::kWarning);
    }
    // Each case then starts from a new window with its own arguments.
    window_.reset();
  }
}

TEST_F(WindowTest, ControlsSitWhereTheFormPutsThem) {
  TfrmMain& window = Open({"-rep"});
  struct Place {
    const char* name;
    int x, y, width, height;  // 0: size not fixed by the form
  };
  const Place places[] = {
      {"Image1", 16, 16, 48, 48},     {"userText1", 76, 24, 0, 0},    {"userText2", 76, 40, 0, 0},
      {"lblConnect", 12, 80, 0, 0},   {"Panel1", 0, 106, 310, 153},   {"commLabel", 12, 8, 0, 0},
      {"cbCommPort", 12, 24, 288, 0}, {"Label1", 12, 64, 0, 0},       {"statusText", 56, 64, 0, 0},
      {"statusBar", 12, 80, 288, 17}, {"newSN", 12, 104, 0, 0},       {"newSNstr", 12, 120, 93, 0},
      {"btnClose", 144, 120, 75, 25}, {"btnStart", 225, 120, 75, 25},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    QWidget* control = Child<QWidget>(place.name);
    ASSERT_NE(control, nullptr);
    // pos() is in the parent's coordinates, not the window's.
    EXPECT_EQ(control->pos(), QPoint(place.x, place.y));
    if (place.width != 0) {
      EXPECT_EQ(control->width(), place.width);
    }
    if (place.height != 0) {
      EXPECT_EQ(control->height(), place.height);
    }
  }
  // Panel1 ends at 106 + 153 = 259, inside the 262-pixel-high central widget.
  EXPECT_EQ(window.centralWidget()->size(), QSize(313, 262));
  for (const char* separator : {"N1", "N2"}) {
    QAction* action = Action(separator);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isSeparator());
  }
}

TEST_F(WindowTest, FirstRunWithoutAStoreWritesAllThreeValuesOnClose) {
  const std::filesystem::path dataFolder = folder_ / "data" / "Varnock" / "VarnBSL";
  std::filesystem::create_directories(dataFolder);
  // An empty error file made in advance must be gone after the close, since nothing was logged.
  test::WriteTextFile((dataFolder / "FieldHarbor Firmware Updater.errors.txt").string(), "");
  TfrmMain& window = Open({"-rep"});
  ASSERT_TRUE(std::filesystem::exists(window.State().errorFileName));
  EXPECT_FALSE(Action("VerboseErrorFile1")->isChecked());
  EXPECT_FALSE(Action("ForceFindAllCommPorts1")->isChecked());
  EXPECT_EQ(window.Objects().log->Level(), LOG_ERRORS);
  EXPECT_EQ(window.State().commPort.view(), "COM7");
  // Closing stores all three values even though none were read: 0, 0 and the first listed port,
  // COM7.
  Child<QPushButton>("btnClose")->click();
  EXPECT_FALSE(window.isVisible());
  QSettings store = Store();
  EXPECT_EQ(store.value(kKeyFindAllComms).toInt(), 0);
  EXPECT_EQ(store.value(kKeyVerboseLog).toInt(), 0);
  EXPECT_EQ(store.value(kKeyCommPort).toString().toStdString(), "COM7");
  // Nothing was logged: the empty error file is not left behind.
  EXPECT_FALSE(std::filesystem::exists(window.State().errorFileName));
}

TEST_F(WindowTest, StoredValuesAreReadAndBadOnesTakeTheirDefault) {
  {
    QSettings store = Store();
    // 7 is non-zero, so VerboseLog reads as on; "yes" is not an integer, so FindAllComms falls
    // back to off.
    store.setValue(kKeyVerboseLog, 7);
    store.setValue(kKeyFindAllComms, "yes");
    store.setValue(kKeyCommPort, "COM9");
  }
  TfrmMain& window = Open({"-rep"});
  EXPECT_TRUE(Action("VerboseErrorFile1")->isChecked());
  EXPECT_FALSE(Action("ForceFindAllCommPorts1")->isChecked());
  EXPECT_EQ(window.Objects().log->Level(), LOG_VERBOSE);
  EXPECT_EQ(window.State().commPort.view(), "COM9");
  // COM9 is the second entry in the port map, which is index 1.
  EXPECT_EQ(Child<QComboBox>("cbCommPort")->currentIndex(), 1);

  // The log level changes when the item is triggered, and the close then stores 0.
  Action("VerboseErrorFile1")->trigger();  // off again, at once
  EXPECT_EQ(window.Objects().log->Level(), LOG_ERRORS);
  window.close();
  EXPECT_EQ(Store().value(kKeyVerboseLog).toInt(), 0);
}

TEST_F(WindowTest, RememberedPortNoLongerPresentSelectsTheFirst) {
  // Neither a missing name nor a long name that only starts with COM9 may match, so index 0 is
  // selected and COM7 is stored.
  for (const std::string& stored : {std::string("COM12"), "COM9" + std::string(200, 'x')}) {
    Store().setValue(kKeyCommPort, QString::fromStdString(stored));
    TfrmMain& window = Open({"-rep"});
    EXPECT_EQ(Child<QComboBox>("cbCommPort")->currentIndex(), 0);
    window.close();
    EXPECT_EQ(Store().value(kKeyCommPort).toString().toStdString(), "COM7");
    window_.reset();
  }
}

TEST_F(WindowTest, OpeningTheListEnumeratesAgainAndKeepsTheSelection) {
  Store().setValue(kKeyCommPort, "COM9");
  TfrmMain& window = Open({"-rep"});
  QComboBox* ports = Child<QComboBox>("cbCommPort");
  ::setenv("VARNBSL_PORTS", "COM7=/dev/null;COM8=/dev/full;COM9=/dev/zero", 1);
  // The map changed after Open; showing the popup is what lists the ports again.
  ports->showPopup();
  ports->hidePopup();
  EXPECT_EQ(ports->count(), 3);
  // Index 1 is now COM8, while commPort still says COM9.
  EXPECT_EQ(ports->currentIndex(), 1);  // the index stands, not the name
  EXPECT_EQ(window.State().commPort.view(), "COM9");

  ::unsetenv("VARNBSL_PORTS");
  ports->showPopup();
  ports->hidePopup();
  ASSERT_EQ(ports->count(), 1);
  EXPECT_EQ(ports->itemText(0).toStdString(), "No Comm Ports Found");
  EXPECT_TRUE(Child<QPushButton>("btnStart")->isEnabled());  // not touched here
}

TEST_F(WindowTest, UpdateFirmwareStartsOneRunAfterTheTimer) {
  TfrmMain& window = Open({"-rep"});
  // The trigger only starts timerStart and disables both start controls; the run itself begins
  // when the timer fires.
  Action("UpdateFirmware1")->trigger();
  EXPECT_FALSE(Action("UpdateFirmware1")->isEnabled());
  EXPECT_FALSE(Child<QPushButton>("btnStart")->isEnabled());
  EXPECT_TRUE(window.timerStart.isActive());
  // COM7 is /dev/null here: the run fails at its first connection.
  ASSERT_TRUE(SpinUntil([&] { return !presenter_.notices.empty(); }, 30000));
  // The notice can arrive before the run has fully ended, so the end of Updating is awaited on its
  // own.
  ASSERT_TRUE(SpinUntil([&] { return !window.Updating(); }, 5000));
  EXPECT_EQ(presenter_.notices.size(), 1u);
  EXPECT_EQ(presenter_.notices[0].caption, "Connection Error");
  EXPECT_TRUE(Action("UpdateFirmware1")->isEnabled());
}

TEST_F(WindowTest, DataFolderThatCannotBeMadeFallsBackToTheProgramFolder) {
  TfrmMain& window = Open({"-rep"});
  EXPECT_EQ(window.State().dataFolder, (folder_ / "data" / "Varnock" / "VarnBSL").string());
  window_.reset();
  // A plain file where the data home should be makes the data folder impossible to create.
  test::WriteTextFile((folder_ / "blocked").string(), "a file, not a folder");
  ::setenv("XDG_DATA_HOME", (folder_ / "blocked").c_str(), 1);
  // The second answer differs from the window's, so AppDataFolder reads the environment again on
  // each call.
  EXPECT_EQ(AppDataFolder(), AppProgramFolder());
}

TEST_F(WindowTest, NoPortsDisableStartAndStoreAnEmptyPort) {
  ::unsetenv("VARNBSL_PORTS");
  Store().setValue(kKeyCommPort, "COM3");
  TfrmMain& window = Open({"-rep"});
  QComboBox* ports = Child<QComboBox>("cbCommPort");
  ASSERT_EQ(ports->count(), 1);
  EXPECT_EQ(ports->itemText(0).toStdString(), "No Comm Ports Found");
  // The placeholder entry is listed but not selected, so the index is -1 and Start stays off.
  EXPECT_EQ(ports->currentIndex(), -1);
  EXPECT_FALSE(Child<QPushButton>("btnStart")->isEnabled());
  window.close();
  // The cleared commPort replaces the stored COM3 on close.
  EXPECT_EQ(Store().value(kKeyCommPort).toString().toStdString(), "");
}

TEST_F(WindowTest, QuitGuardRefusesWhileUpdating) {
  TfrmMain& window = Open({"-rep"});
  // Updating() is assignable, which lets the test fake a running update.
  window.Updating() = true;
  Action("Exit1")->trigger();
  window.close();
  EXPECT_TRUE(window.isVisible());
  // Exit and the close request are each refused with their own quit-guard notice.
  ASSERT_EQ(presenter_.notices.size(), 2u);
  EXPECT_EQ(presenter_.notices[0].caption, "Don't Quit Now!");
  EXPECT_EQ(presenter_.notices[0].text.rfind("The FieldHarbor Firmware Updater is updating your "
                                             "FieldHarbor!\nThis process should NOT be "
                                             "interrupted.",
                                             0),
            0u);
  window.Updating() = false;
  Action("Exit1")->trigger();
  EXPECT_FALSE(window.isVisible());
  // Once quitting is allowed, Exit also clears keepRunning.
  EXPECT_FALSE(window.Run().keepRunning);
}

TEST_F(WindowTest, HelpAndAboutNameTheTargetAndTheBuildVersion) {
  Open({"-rep"});
  Action("Help2")->trigger();
  Action("About1")->trigger();
  ASSERT_EQ(presenter_.notices.size(), 2u);
  EXPECT_EQ(presenter_.notices[0].caption, "Help");
  // Help is a plain notice and About an information notice; Help here carries the data-erase
  // sentence.
  EXPECT_EQ(presenter_.notices[0].kind, NoticeKind::kPlain);
  EXPECT_NE(presenter_.notices[0].text.find("will erase any stored measurement data"),
            std::string::npos);
  EXPECT_EQ(presenter_.notices[1].caption, "About FieldHarbor Firmware Updater");
  EXPECT_EQ(presenter_.notices[1].kind, NoticeKind::kInformation);
  EXPECT_NE(presenter_.notices[1].text.find("VarnBSL Engine version 1.8.0.49\n"
                                            "Communication Protocol version 1.6.4"),
            std::string::npos);
}

TEST_F(WindowTest, ReplaceSerialNumberShowsTheField) {
  TfrmMain& window = Open({"-factory"});
  Action("PromptforSerialNumber1")->trigger();
  EXPECT_TRUE(Child<QLineEdit>("newSNstr")->isVisible());
  EXPECT_TRUE(Child<QLabel>("newSN")->isVisible());
  // Typing into the field updates newSerialNumber at once.
  Child<QLineEdit>("newSNstr")->setText("SN-0042");
  EXPECT_EQ(window.State().newSerialNumber.view(), "SN-0042");
  SaveScreenshot(window, "varnbsl-serial-number.png");
  EXPECT_TRUE(window.State().replaceSerialNumber);
  // Triggering the item again hides the field and its label.
  Action("PromptforSerialNumber1")->trigger();
  EXPECT_FALSE(Child<QLineEdit>("newSNstr")->isVisible());
  EXPECT_FALSE(Child<QLabel>("newSN")->isVisible());
}

TEST_F(WindowTest, FirmwareFileRetargetsTheWindow) {
  ::unsetenv("VARNBSL_PORTS");  // Start is enabled by the file even without a port
  TfrmMain& window = Open({"-rep"});
  // Without a port, Start is off until a valid file is opened.
  ASSERT_FALSE(Child<QPushButton>("btnStart")->isEnabled());

  presenter_.fileToOpen = "";  // cancelled
  Action("OpenFirmwareFile1")->trigger();
  EXPECT_EQ(presenter_.dialogTitle.toStdString(), "Please select a firmware file");
  EXPECT_FALSE(Child<QPushButton>("btnStart")->isEnabled());
  EXPECT_EQ(Text("userText2"), "FieldHarbor 1.10");

  // The file name gives the type and the version: "QV30 2-05" becomes Qv30 with version 205.
  const std::string valid = (folder_ / "QV30 2-05.txt").string();
  test::WriteTextFile(valid, test::TIText(test::SmallFirmware(0x1200, 40)));
  presenter_.fileToOpen = QString::fromStdString(valid);
  Action("OpenFirmwareFile1")->trigger();
  EXPECT_TRUE(presenter_.notices.empty());
  EXPECT_EQ(Text("userText2"), "Qv30 2.05");  // the type's name, not the raw "QV30"
  EXPECT_EQ(Text("userText1"), "This utility updates Qv30 firmware to");
  EXPECT_EQ(Text("lblConnect"), "Connect Qv30 to computer comm port.");
  EXPECT_EQ(window.State().target.name.view(), "Qv30");
  EXPECT_EQ(window.State().target.updaterVersion, 205u);
  EXPECT_TRUE(Child<QPushButton>("btnStart")->isEnabled());
  EXPECT_TRUE(Action("UpdateFirmware1")->isEnabled());
  SaveScreenshot(window, "varnbsl-qv30-file.png");

  // ZZ9 is no known type: the notice names the build's default, yet the window keeps Qv30 and only
  // the shown firmware changes.
  const std::string unknown = (folder_ / "ZZ9 1-00.txt").string();
  test::WriteTextFile(unknown, test::TIText(test::SmallFirmware(0x1200, 10)));
  presenter_.fileToOpen = QString::fromStdString(unknown);
  Action("OpenFirmwareFile1")->trigger();
  ASSERT_EQ(presenter_.notices.size(), 1u);
  EXPECT_EQ(presenter_.notices[0].caption, "File Name Error");
  EXPECT_EQ(presenter_.notices[0].kind, NoticeKind::kWarning);
  // Messages name the window's caption, which a file does not change.
  EXPECT_EQ(window.windowTitle().toStdString(), "FieldHarbor Firmware Updater");
  EXPECT_EQ(presenter_.notices[0].text,
            "The FieldHarbor Firmware Updater could not detirmine the instrument type\n"
            "from the file name \"ZZ9 1-00.txt\".\n\n"
            "Instrument type set to the default (for this build): \"FieldHarbor\".");
  EXPECT_EQ(window.State().target.name.view(), "Qv30");  // the target and its texts stay
  EXPECT_EQ(Text("userText2"), "ZZ9 1.00");              // but the firmware shown is the one opened
  EXPECT_EQ(Text("userText1"), "This utility updates Qv30 firmware to");
  // The loader's firmware type follows the build's default, not the window's target.
  EXPECT_EQ(window.Objects().loader->firmwareType, static_cast<uint8_t>(InstrumentType::FH));

  // A known name with invalid content is refused and leaves the version and texts of the previous
  // file.
  const std::string invalid = (folder_ / "FH 1-20.txt").string();
  test::WriteTextFile(invalid, "not a firmware file");
  presenter_.fileToOpen = QString::fromStdString(invalid);
  Action("OpenFirmwareFile1")->trigger();
  ASSERT_EQ(presenter_.notices.size(), 2u);
  EXPECT_EQ(presenter_.notices[1].caption, "File Error");
  EXPECT_EQ(presenter_.notices[1].text,
            "The file \"FH 1-20.txt\" is not a valid firmware file.\n"
            "Please choose a new firmware file to open.");
  EXPECT_EQ(window.State().target.updaterVersion, 205u);
  EXPECT_EQ(Text("userText2"), "ZZ9 1.00");

  // A hyphen between type and version is accepted too: FH-1-10 becomes FieldHarbor 1.10, with no
  // new notice.
  const std::string named = (folder_ / "FH-1-10.txt").string();
  test::WriteTextFile(named, test::TIText(test::SmallFirmware(0x1200, 40)));
  presenter_.fileToOpen = QString::fromStdString(named);
  Action("OpenFirmwareFile1")->trigger();
  EXPECT_EQ(presenter_.notices.size(), 2u);
  EXPECT_EQ(Text("userText2"), "FieldHarbor 1.10");  // not the raw "FH-1.10"

  window.Updating() = true;  // the image must not change mid-run
  presenter_.fileToOpen = QString::fromStdString(valid);
  Action("OpenFirmwareFile1")->trigger();
  // Opening during a run is refused with a File Error, even for a file that loaded earlier.
  ASSERT_EQ(presenter_.notices.size(), 3u);
  EXPECT_EQ(presenter_.notices[2].caption, "File Error");
  window.Updating() = false;
}

TEST_F(WindowTest, LaunchErrorIsReportedLoggedAndClosesTheWindow) {
  TfrmMain& window = Open({"-rep"});
  const std::string errorFile = window.State().errorFileName;
  // Setting the loader status and starting the timer by hand replays a constructor failure, which
  // must be shown, logged with its code, and close the window.
  window.Objects().loader->status = kErrImageCorrupt;
  window.timerConstructorErrors.start();
  Spin(200);
  ASSERT_EQ(presenter_.notices.size(), 1u);
  EXPECT_EQ(presenter_.notices[0].caption, "Application Launch Error");
  EXPECT_EQ(presenter_.notices[0].kind, NoticeKind::kError);
  EXPECT_FALSE(window.isVisible());
  std::ifstream log(errorFile);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("VarnBSL frmMain: HostBSL class got an constructor error (-101)"),
            std::string::npos);
}

// The run's pauses are plain sleeps on its own thread; shortened here.
int32_t ShortPause(uint32_t ms) {
  // Caps each pause at 300 ms, so the simulated update finishes within test time.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms, 300)));
  return 0;
}

// Start with the simulated FieldHarbor attached: the whole update, and the
// window ready for another run afterwards.
TEST_F(WindowTest, StartUpdatesASimulatedFieldHarbor) {
  sim::Simulator instrument(sim::SimOptions{});
  ASSERT_EQ(instrument.Start(), kResultOk);
  // The simulator's port is listed first, so COM5 is selected by default.
  const std::string map = "COM5=" + instrument.SlavePath() + ";COM6=/dev/null";
  ::setenv("VARNBSL_PORTS", map.c_str(), 1);
  TfrmMain& window = Open({"-rep"});
  // The pause is swapped before Start, so every pause in the run uses ShortPause.
  window.Run().pause = &ShortPause;
  ASSERT_EQ(window.State().commPort.view(), "COM5");
  SaveScreenshot(window, "varnbsl-start.png");

  // The run works on its own thread; the watcher looks at the window.
  bool grabbed = false;
  // Starts true and is ANDed on every tick during the run, so one tick with an unlocked control
  // fails the check.
  bool lockedDuringRun = true;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (window.Updating()) {
      lockedDuringRun = lockedDuringRun && !Child<QComboBox>("cbCommPort")->isEnabled() &&
                        !Child<QPushButton>("btnClose")->isEnabled() &&
                        !Child<QPushButton>("btnStart")->isEnabled() &&
                        !Action("OpenFirmwareFile1")->isEnabled() &&
                        QApplication::overrideCursor() != nullptr;
    }
    // Takes one screenshot mid-upload once the bar passes 40; the wait for the end also needs this
    // flag.
    if (!grabbed && Text("statusText") == "Uploading new firmware code..." &&
        Child<QProgressBar>("statusBar")->value() > 40) {
      grabbed = true;
      SaveScreenshot(window, "varnbsl-updating.png");
    }
  });
  watcher.start(10);
  Child<QPushButton>("btnStart")->click();
  // The click locks Close at once, before any run progress is seen.
  EXPECT_FALSE(Child<QPushButton>("btnClose")->isEnabled());
  // A menu opened from the keyboard during the run leaves the focus in the
  // menu bar, where Escape would be swallowed after the run.
  window.menuBar()->setFocus();
  // Waits up to two minutes for both the mid-upload grab and the end of the run.
  ASSERT_TRUE(SpinUntil([&] { return grabbed && !window.Updating(); }, 120000));
  watcher.stop();
  EXPECT_TRUE(lockedDuringRun);

  EXPECT_TRUE(presenter_.notices.empty());
  // rfind at position 0 checks only the prefix; the rest of the text varies.
  EXPECT_EQ(Text("statusText").rfind("Successfully updated firmware in ", 0), 0u);
  EXPECT_EQ(Child<QProgressBar>("statusBar")->value(), 100);
  EXPECT_EQ(Text("lblConnect"), "You may disconnect your FieldHarbor now.");
  EXPECT_TRUE(instrument.State().dataErased);
  EXPECT_TRUE(Child<QPushButton>("btnStart")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>("btnClose")->isEnabled());
  EXPECT_TRUE(Child<QPushButton>("btnClose")->isDefault());
  // Focus goes back to Close, the default button, so the Escape sent at the end reaches the
  // window.
  EXPECT_EQ(window.focusWidget(), Child<QPushButton>("btnClose"));
  EXPECT_TRUE(Child<QComboBox>("cbCommPort")->isEnabled());
  EXPECT_TRUE(Action("OpenFirmwareFile1")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  SaveScreenshot(window, "varnbsl-done.png");

  // A failed run (nothing answers on COM6) gives the controls back as well.
  Child<QComboBox>("cbCommPort")->setCurrentIndex(1);
  // setCurrentIndex alone does not emit activated, so it is emitted by hand, as a user's pick
  // would do.
  emit Child<QComboBox>("cbCommPort")->activated(1);
  Child<QPushButton>("btnStart")->click();
  ASSERT_TRUE(SpinUntil([&] { return !presenter_.notices.empty(); }, 60000));
  ASSERT_TRUE(SpinUntil([&] { return !window.Updating(); }, 5000));
  EXPECT_EQ(presenter_.notices[0].caption, "Connection Error");
  // After the failed run the status text is hidden again.
  EXPECT_FALSE(Child<QLabel>("statusText")->isVisible());
  EXPECT_TRUE(Child<QPushButton>("btnStart")->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Escape sent to the focused widget must close the window, which would fail if focus were still
  // in the menu bar.
  QCoreApplication::sendEvent(window.focusWidget(), &escape);
  EXPECT_FALSE(window.isVisible());
}

// Counts the bytes the simulator has received from the host, to show that the upload kept moving.
size_t BytesHeard(const sim::Simulator& instrument) {
  size_t bytes = 0;
  for (const sim::TranscriptEntry& entry : instrument.Transcript()) {
    if (entry.direction == sim::SimDirection::kHostToSim) bytes += entry.bytes.size();
  }
  return bytes;
}

// Help is a modal dialog on the window's thread; the upload on the run's
// thread goes on while it is open. The window is then destroyed mid-run: it
// stops the run and waits for it.
TEST_F(WindowTest, ModalDialogDoesNotStopTheLine) {
  sim::SimOptions options;
  options.pace = true;
  sim::Simulator instrument(options);
  ASSERT_EQ(instrument.Start(), kResultOk);
  const std::string map = "COM5=" + instrument.SlavePath();
  ::setenv("VARNBSL_PORTS", map.c_str(), 1);
  TfrmMain& window = Open({"-rep"});
  // nullptr brings back the real dialogs, so Help blocks in its own modal loop.
  window.SetDialogPresenter(nullptr);  // the real dialogs
  Child<QPushButton>("btnStart")->click();
  ASSERT_TRUE(
      SpinUntil([&] { return Text("statusText") == "Uploading new firmware code..."; }, 60000));

  size_t heardAtOpen = 0;
  size_t heardAtClose = 0;
  int barAtOpen = 0;
  int barAtClose = 0;
  // Fires inside Help's modal loop and records the bytes and bar value as a baseline.
  QTimer::singleShot(200, [&] {
    heardAtOpen = BytesHeard(instrument);
    barAtOpen = Child<QProgressBar>("statusBar")->value();
  });
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    // Waits for both the dialog and the baseline, then accepts Help only once the bar has moved
    // past it.
    if (dialog == nullptr || heardAtOpen == 0) return;
    heardAtClose = BytesHeard(instrument);
    barAtClose = Child<QProgressBar>("statusBar")->value();
    if (barAtClose > barAtOpen) static_cast<QDialog*>(dialog)->accept();
  });
  closer.start(500);
  QTimer::singleShot(30000, [] {  // a stuck line: close Help anyway, the checks fail
    if (QWidget* dialog = QApplication::activeModalWidget()) dialog->close();
  });
  Action("Help2")->trigger();  // returns when Help is closed
  closer.stop();
  EXPECT_GT(heardAtClose, heardAtOpen);
  EXPECT_GT(barAtClose, barAtOpen);
  EXPECT_TRUE(window.Updating());
  // Destroying the window mid-run must leave the instrument's data unerased.
  window_.reset();
  EXPECT_FALSE(instrument.State().dataErased);
}

// Both questions of the update lead on to erasing the instrument (and one
// to a downgrade): Enter must not say OK.
TEST_F(WindowTest, QuestionsThatEraseOrDowngradeDefaultToCancel) {
  struct Case {
    const char* caption;
    const char* version;
    bool uninitialised;
  };
  // Version 1.20 on the instrument against this updater's 1.10 raises the newer-firmware question;
  // the uninitialised fault raises the settings question.
  const Case cases[] = {
      {"Newer Firmware", "1.20", false},
      {"Settings Retrieve Error", "1.10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    sim::SimOptions options;
    options.version = c.version;
    if (c.uninitialised) options.faults = {{sim::SimFaultKind::kUninitialised, 0}};
    sim::Simulator instrument(options);
    ASSERT_EQ(instrument.Start(), kResultOk);
    const std::string map = "COM5=" + instrument.SlavePath();
    ::setenv("VARNBSL_PORTS", map.c_str(), 1);
    TfrmMain& window = Open({"-rep"});
    window.SetDialogPresenter(nullptr);

    QString caption;
    QString text;
    bool cancelIsDefault = false;
    bool okIsDefault = true;
    QTimer answerer;
    // Polls for a question dialog, records which button is the default, then presses Enter; the
    // run must treat that as Cancel.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      auto* dialog = dynamic_cast<MessageDialog*>(QApplication::activeModalWidget());
      // Dialogs without a Cancel button are left alone.
      if (dialog == nullptr || dialog->CancelButton() == nullptr) return;
      caption = dialog->windowTitle();
      text = dialog->TextLabel()->text();
      cancelIsDefault = dialog->CancelButton()->isDefault();
      okIsDefault = dialog->OkButton()->isDefault();
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QCoreApplication::sendEvent(dialog, &enter);
    });
    answerer.start(20);
    Child<QPushButton>("btnStart")->click();
    // The question comes before the run ends, so both a caption and the end of Updating are
    // awaited.
    ASSERT_TRUE(SpinUntil([&] { return !caption.isEmpty() && !window.Updating(); }, 60000));
    answerer.stop();
    EXPECT_EQ(caption.toStdString(), c.caption);
    EXPECT_TRUE(cancelIsDefault);
    EXPECT_FALSE(okIsDefault);
    // After Cancel, no segment is erased and the data stays.
    EXPECT_FALSE(instrument.State().dataErased);
    EXPECT_TRUE(instrument.State().erasedSegments.empty());
    if (!c.uninitialised) {
      EXPECT_TRUE(text.endsWith("\n\nYour FieldHarbor: 1.20    This updater: 1.10"))
          << text.toStdString();
    }
    window_.reset();
  }
}

TEST_F(WindowTest, DemoPortIsNotRemembered) {
  Store().setValue(kKeyCommPort, "COM7");
  TfrmMain& window = Open({"-rep"});
  // A demo port changes commPort for this session only; the close stores the earlier COM7.
  window.SelectDemoPort("COM9");
  EXPECT_EQ(window.State().commPort.view(), "COM9");
  window.close();
  EXPECT_EQ(Store().value(kKeyCommPort).toString().toStdString(), "COM7");
}

// Message boxes keep the texts' own breaks; a line too wide for the screen
// is broken into even pieces, never down to a lone word.
TEST(MessageDialogTest, LinesKeepTheirBreaksAndNeverWrapToOneWord) {
  const QFontMetrics metrics(QApplication::font());
  // Each text is fitted at three widths, line by line and then whole.
  const std::string texts[] = {
      HelpText("FieldHarbor Firmware Updater", "FieldHarbor", true),
      DataEraseWarningText("FieldHarbor Firmware Updater", "FieldHarbor"),
      QuitGuardText("FieldHarbor Firmware Updater", "FieldHarbor"),
      NewerFirmwareText("FieldHarbor", 120, 110),
      FileNameErrorText("FieldHarbor Firmware Updater", "FieldHarbor spare unit 3.txt", "FH"),
  };
  // 1280 px screens at scale factors 1 and 2, and a width that must break.
  for (const int maxWidth : {1200, 560, 220}) {
    for (const std::string& text : texts) {
      const QString original = QString::fromStdString(text);
      QStringList fittedLines;
      for (const QString& line : original.split('\n')) {
        const QStringList pieces = FitLines(line, metrics, maxWidth).split('\n');
        // Joining the pieces with spaces gives the line back, so breaks replace spaces and nothing
        // else.
        EXPECT_EQ(pieces.join(' '), line);
        for (const QString& piece : pieces) {
          if (pieces.size() > 1) {
            // A broken line never leaves a piece with a single word.
            EXPECT_TRUE(piece.trimmed().contains(' ')) << piece.toStdString() << " @" << maxWidth;
          }
          // A single word may be wider than maxWidth; only pieces with spaces must fit.
          if (piece.contains(' ')) {
            EXPECT_LE(metrics.horizontalAdvance(piece), maxWidth) << piece.toStdString();
          }
        }
        fittedLines.append(pieces);
      }
      // Fitting the whole text at once gives the same result as fitting it line by line.
      EXPECT_EQ(FitLines(original, metrics, maxWidth), fittedLines.join('\n'));
    }
  }
}

// Help taller than the screen scrolls, and its OK button stays on the screen.
TEST(MessageDialogTest, TallTextScrollsWithTheButtonsInView) {
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  std::string tall;
  // Repeats the help text until its lines span at least twice the screen height.
  while (QFontMetrics(QApplication::font()).lineSpacing() *
             std::count(tall.begin(), tall.end(), '\n') <
         available.height() * 2) {
    tall += HelpText("FieldHarbor Firmware Updater", "FieldHarbor", true);
  }
  MessageDialog help(nullptr, "Help", QString::fromStdString(tall), MessageDialog::Kind::kNotice,
                     QStyle::SP_MessageBoxInformation, false);
  help.show();
  // The frame fits on the screen, so the text area is shorter than the label and scrolls.
  EXPECT_LE(help.frameGeometry().height(), available.height());
  EXPECT_LT(help.TextArea()->height(), help.TextLabel()->sizeHint().height());
  EXPECT_TRUE(help.OkButton()->isVisible());
  const QRect ok(help.OkButton()->mapTo(&help, QPoint(0, 0)), help.OkButton()->size());
  // The OK button's rectangle, mapped into dialog coordinates, lies inside the dialog.
  EXPECT_TRUE(help.rect().contains(ok));
  EXPECT_TRUE(help.OkButton()->isDefault());

  // A short text does not scroll.
  MessageDialog about(nullptr, "About", "one line", MessageDialog::Kind::kNotice,
                      QStyle::SP_MessageBoxInformation, true);
  about.show();
  // A short text gets an area exactly as tall as its label, so nothing scrolls.
  EXPECT_EQ(about.TextArea()->height(), about.TextLabel()->sizeHint().height());
}

}  // namespace
}  // namespace varn
