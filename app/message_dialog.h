// MessageDialog: the window's notices and questions.
//
// Unlike a stock message box it keeps the text's own line breaks: a line is
// broken only when it is wider than the screen allows, and then into pieces
// of about equal width (FitLines), so no piece is a lone word. A text taller
// than the screen's available height scrolls; the buttons stay in view below
// it. A question has OK and Cancel, with Cancel the default button (Enter and
// Escape both cancel), since every question the updater asks leads on to
// erasing or downgrading an instrument.
#pragma once

#include <QDialog>
#include <QFontMetrics>
#include <QString>
#include <QStyle>

class QLabel;
class QPushButton;
class QScrollArea;

namespace varn {

// Breaks each line of `text` wider than maxWidth (in `metrics`) at spaces
// into the fewest pieces that fit, each about as wide as the others; lines
// that fit, and the text's own breaks, are kept. A single word wider than
// maxWidth stays whole.
QString FitLines(const QString& text, const QFontMetrics& metrics, int maxWidth);

class MessageDialog : public QDialog {
 public:
  enum class Kind { kNotice, kQuestion };

  // icon: a message-box icon of the style, or no icon when hasIcon is false.
  MessageDialog(QWidget* parent, const QString& caption, const QString& text, Kind kind,
                QStyle::StandardPixmap icon, bool hasIcon);

  QLabel* TextLabel() const { return text_; }
  QScrollArea* TextArea() const { return area_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }  // null for a notice

 private:
  QLabel* text_ = nullptr;
  QScrollArea* area_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

}  // namespace varn
