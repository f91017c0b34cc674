// varnbsl: the desktop updater.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "demo_instrument.h"
#include "main_window.h"

namespace {

// Printed for "--help" or "-h".
const char kHelp[] =
    "Usage: varnbsl [-rep | -factory] [-demo]\n"
    "Updates the firmware of a Varnock instrument on a serial port.\n\n"
    "  -rep        replacement mode: open a firmware file\n"
    "  -factory    factory mode: also a new serial number, keep data\n"
    "  -demo       a simulated instrument on COM99\n"
    "  --version   print the version\n"
    "varnbsl-cli runs the same update without a window.\n";

}  // namespace

int main(int argc, char* argv[]) {
  // Answered before the window system is touched, so they work without a display.
  for (int i = 1; i < argc; ++i) {
    // The arguments are checked in order, so whichever of "--version" and "--help" comes first
    // decides the output; both exit with 0 before QApplication exists.
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("varnbsl %s\n", VARNBSL_VERSION);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  // Created before anything else so that the demo's failure message box below can be shown.
  QApplication application(argc, argv);
  QApplication::setApplicationName("VarnBSL");
  std::vector<std::string> arguments;
  // The program name is left out; the window parses only the real arguments.
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  // "-demo": a simulated instrument on COM99, chosen as the port (and not
  // remembered as the user's port).
  const bool demo =
      std::find(arguments.begin(), arguments.end(), varn::kDemoSwitch) != arguments.end();
  // Declared before the window so it is destroyed after it: the window's destructor joins the run
  // before the simulator stops and its port mapping is removed.
  varn::DemoInstrument demoInstrument;
  // The simulator is started only when "-demo" is present; a negative start result ends the
  // program with exit code 1 before any window exists.
  if (demo && demoInstrument.Start() < 0) {
    QMessageBox::critical(nullptr, "VarnBSL", "The simulated instrument could not be started.");
    return 1;
  }
  try {
    // An exception escaping this block is shown in a message box and the program returns 1.
    varn::TfrmMain window(std::move(arguments));
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
      window.move(screen->availableGeometry().center() - window.rect().center());
    }
    window.show();
    // show() delivers the first show event, whose FormShow loads the port list that SelectDemoPort
    // searches, so this call must come after it.
    if (demo) window.SelectDemoPort(varn::kDemoPortName);
    return QApplication::exec();
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, "VarnBSL", QString::fromLocal8Bit(error.what()));
    return 1;
  }
}
