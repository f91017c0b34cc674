// varnbsl: the desktop updater.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <exception>
#include <string>
#include <vector>

#include "main_window.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("VarnBSL");
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  try {
    varn::TfrmMain window(std::move(arguments));
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
      window.move(screen->availableGeometry().center() - window.rect().center());
    }
    window.show();
    return QApplication::exec();
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, "VarnBSL", QString::fromLocal8Bit(error.what()));
    return 1;
  }
}
