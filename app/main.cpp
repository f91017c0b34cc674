// varnbsl: the desktop updater.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "demo_instrument.h"
#include "main_window.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("VarnBSL");
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  // "-demo": a simulated instrument on COM99, chosen as the port (and not
  // remembered as the user's port).
  const bool demo =
      std::find(arguments.begin(), arguments.end(), varn::kDemoSwitch) != arguments.end();
  varn::DemoInstrument demoInstrument;
  if (demo && demoInstrument.Start() < 0) {
    QMessageBox::critical(nullptr, "VarnBSL", "The simulated instrument could not be started.");
    return 1;
  }
  try {
    varn::TfrmMain window(std::move(arguments));
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
      window.move(screen->availableGeometry().center() - window.rect().center());
    }
    window.show();
    if (demo) window.SelectDemoPort(varn::kDemoPortName);
    return QApplication::exec();
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, "VarnBSL", QString::fromLocal8Bit(error.what()));
    return 1;
  }
}
