// The log pane: lines of text that the window appends, which Tab leaves as it
// leaves any other control, and whose long lines (the reference readings, one
// value per TAB) break only at spaces and TABs, unless a word alone is wider
// than the log.
#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace quorin {

class LogMemo final : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LogMemo(QWidget* parent = nullptr);

  // The log's text, lines separated by "\n", exactly as it was written.
  QString logText() const;
  void setLogText(const QString& text);
  // Appends `line` as the last line; the caret goes to its end and the log
  // scrolls to show it, as typing at the end of the log does.
  void appendLine(const QString& line);

  // `text` with every break opportunity that Qt's line breaking finds, other
  // than after a space or TAB, closed by a word joiner (U+2060). Qt would
  // otherwise break "EE8C.0000" after its point and "-.002" after its sign.
  static QString joinedForDisplay(const QString& text);
  // The text without the joiners that joinedForDisplay added.
  static QString withoutJoiners(QString text);

 protected:
  // A copy takes the text as written, without the joiners.
  QMimeData* createMimeDataFromSelection() const override;
};

}  // namespace quorin
