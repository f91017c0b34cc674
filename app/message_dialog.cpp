/*
 * FitLines keeps each line of a text that fits the width and passes wider ones to BreakLine, which
 * chooses the break points over the line's words by dynamic programming. The MessageDialog
 * constructor builds a fixed-size grid with an optional style icon at the top left, the text label
 * inside a frameless scroll area to its right, and the button box across the bottom row. It
 * measures the parent's screen, or else the primary screen, before it sets the text. That way the
 * widest text line and the tallest text block are known before the text is broken, and the scroll
 * area is never taller than the screen allows.
 */
#include "message_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <limits>
#include <vector>

namespace varn {

namespace {

// Room left around a dialog on the screen, and for the title bar and frame
// the window manager adds outside the dialog's own area.
constexpr int kScreenMarginPx = 24;
// Used only for the height limit, while kScreenMarginPx is taken off both sides of the width.
constexpr int kWindowFrameAllowancePx = 48;

// Minimum-raggedness breaking of one line: the cost of a piece is the square
// of the room it leaves, so the fewest pieces that fit win and their widths
// come out even.
QStringList BreakLine(const QString& line, const QFontMetrics& metrics, int maxWidth) {
  // Splitting on single spaces keeps empty words where spaces are doubled, so joining a piece back
  // gives its spacing as written.
  const QStringList words = line.split(QLatin1Char(' '));
  const qsizetype count = words.size();
  const auto pieceOf = [&](qsizetype from, qsizetype to) {
    return words.mid(from, to - from).join(QLatin1Char(' '));
  };
  // best[i] is the lowest cost of breaking the first i words, kNone marks a count not yet
  // reachable, and start[i] is where the last piece of that best breaking begins.
  constexpr double kNone = std::numeric_limits<double>::max();
  std::vector<double> best(static_cast<size_t>(count) + 1, kNone);
  std::vector<qsizetype> start(static_cast<size_t>(count) + 1, 0);
  best[0] = 0;
  for (qsizetype to = 1; to <= count; ++to) {
    for (qsizetype from = to - 1; from >= 0; --from) {
      const int width = metrics.horizontalAdvance(pieceOf(from, to));
      // The one-word piece (from == to - 1) is always tried, so a word wider than maxWidth becomes
      // a piece of its own with zero room. Because from walks downward and only a strictly lower
      // cost replaces, the latest start wins a tie: for three 40-px words with a 5-px space at
      // width 100, both splits cost 225 + 3600 and the result is "a b" then "c".
      if (width > maxWidth && from != to - 1) break;  // longer pieces only get wider
      if (best[static_cast<size_t>(from)] == kNone) continue;
      const double room = width > maxWidth ? 0.0 : static_cast<double>(maxWidth - width);
      const double cost = best[static_cast<size_t>(from)] + room * room;
      if (cost < best[static_cast<size_t>(to)]) {
        best[static_cast<size_t>(to)] = cost;
        start[static_cast<size_t>(to)] = from;
      }
    }
  }
  QStringList pieces;
  // Walks back from the last word through start and prepends, so the pieces come out in reading
  // order; split always yields at least one word, so count is at least 1.
  for (qsizetype to = count; to > 0; to = start[static_cast<size_t>(to)]) {
    pieces.prepend(pieceOf(start[static_cast<size_t>(to)], to));
  }
  return pieces;
}

}  // namespace

// Empty lines and lines that already fit are kept exactly as they are, so only overwide lines
// change.
QString FitLines(const QString& text, const QFontMetrics& metrics, int maxWidth) {
  QStringList lines;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (metrics.horizontalAdvance(line) <= maxWidth) {
      lines.append(line);
    } else {
      lines.append(BreakLine(line, metrics, maxWidth));
    }
  }
  return lines.join(QLatin1Char('\n'));
}

MessageDialog::MessageDialog(QWidget* parent, const QString& caption, const QString& text,
                             Kind kind, QStyle::StandardPixmap icon, bool hasIcon)
    : QDialog(parent) {
  setWindowTitle(caption);
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QGridLayout(this);
  // With a fixed-size constraint the dialog takes its layout's size hint and the user cannot
  // resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  int iconWidth = 0;
  if (hasIcon) {
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(size, size));
    layout->addWidget(iconLabel, 0, 0, Qt::AlignTop);
    // The spacing between the icon column and the text column is counted here so the text width
    // below leaves room for both.
    iconWidth = size + layout->horizontalSpacing();
  }

  auto* buttons = new QDialogButtonBox(this);
  ok_ = buttons->addButton(QDialogButtonBox::Ok);
  if (kind == Kind::kQuestion) {
    cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    // Without autoDefault, OK does not become the default when it takes focus, so Enter stays on
    // Cancel.
    ok_->setAutoDefault(false);
    cancel_->setDefault(true);
    cancel_->setFocus();
  } else {
    ok_->setDefault(true);
    ok_->setFocus();
  }
  // Escape goes to QDialog::reject directly, so a question answered that way reads the same as
  // Cancel.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  // With no parent screen and no primary screen, a 640 by 480 area is assumed.
  const QScreen* screen = parent != nullptr && parent->screen() != nullptr
                              ? parent->screen()
                              : QGuiApplication::primaryScreen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
  const QMargins margins = layout->contentsMargins();
  const int scrollBarWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // The scroll bar width is always reserved, so the breaking of the text does not depend on
  // whether it ends up scrolling. For example, 1920 available, 11-px margins, a 32-px icon with
  // 6-px spacing and a 16-px bar give 1920 - 48 - 22 - 38 - 16 - 6 = 1790.
  const int maxTextWidth = available.width() - 2 * kScreenMarginPx - margins.left() -
                           margins.right() - iconWidth - scrollBarWidth -
                           layout->horizontalSpacing();
  // The text gets what is left of the screen height after the frame, the layout margins, the row
  // spacing and the buttons' height.
  const int maxTextHeight = available.height() - kWindowFrameAllowancePx - margins.top() -
                            margins.bottom() - layout->verticalSpacing() -
                            buttons->sizeHint().height();

  text_ = new QLabel(this);
  text_->setTextFormat(Qt::PlainText);  // file names and instrument texts are never markup
  text_->setWordWrap(false);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setContentsMargins(0, 0, layout->horizontalSpacing(), 0);  // clear of the scroll bar
  text_->setText(FitLines(text, text_->fontMetrics(), maxTextWidth));
  const QSize textSize = text_->sizeHint();

  area_ = new QScrollArea(this);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A resizable widget makes the label fill the area's width, so its right margin stays against
  // the scroll bar.
  area_->setWidgetResizable(true);
  area_->setWidget(text_);
  // Only a text taller than the limit scrolls: the area then grows by the bar's width and is
  // capped at maxTextHeight, and otherwise it takes the text's exact size.
  const bool scrolls = textSize.height() > maxTextHeight;
  area_->setFixedSize(
      textSize.width() + (scrolls ? area_->verticalScrollBar()->sizeHint().width() : 0),
      scrolls ? maxTextHeight : textSize.height());
  layout->addWidget(area_, 0, 1);
  layout->addWidget(buttons, 1, 0, 1, 2);
}

}  // namespace varn
