// The port chooser: a drop-down list that tells when the user opens it, so
// the window can list the ports again at that moment.
#pragma once

#include <QComboBox>

namespace varn {

class PortComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit PortComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}

  void showPopup() override {
    emit dropDown();
    QComboBox::showPopup();
  }

 signals:
  void dropDown();
};

}  // namespace varn
