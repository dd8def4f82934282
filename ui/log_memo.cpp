#include "ui/log_memo.h"

#include <QMimeData>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <memory>

namespace quorin {

namespace {

constexpr char16_t kWordJoiner = u'\u2060';

bool breaksAfter(QChar c) {
  return c == u' ' || c == u'\t';
}

QString joinedLine(const QString& line) {
  QString joined;
  joined.reserve(line.size() + line.size() / 4);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Line, line);
  qsizetype from = 0;
  for (qsizetype at = finder.toNextBoundary(); at > 0 && at < line.size();
       at = finder.toNextBoundary()) {
    joined += QStringView(line).mid(from, at - from);
    from = at;
    if (!breaksAfter(line[at - 1])) joined += QChar(kWordJoiner);
  }
  joined += QStringView(line).mid(from);
  return joined;
}

}  // namespace

LogMemo::LogMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setTabChangesFocus(true);
  // Lines break between words; a word longer than a whole line (a long path,
  // say) breaks where the line ends, as in the platform's memo, rather than
  // run past the edge and scroll the whole log sideways when the caret
  // follows it. The design's memo has no horizontal scroll bar.
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QString LogMemo::joinedForDisplay(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) line = joinedLine(line);
  return lines.join(QLatin1Char('\n'));
}

QString LogMemo::withoutJoiners(QString text) {
  return text.remove(QChar(kWordJoiner));
}

QString LogMemo::logText() const {
  return withoutJoiners(toPlainText());
}

void LogMemo::setLogText(const QString& text) {
  setPlainText(joinedForDisplay(text));
}

void LogMemo::appendLine(const QString& line) {
  appendPlainText(joinedForDisplay(line));
  moveCursor(QTextCursor::End);
  ensureCursorVisible();
}

QMimeData* LogMemo::createMimeDataFromSelection() const {
  auto copy = std::make_unique<QMimeData>();
  copy->setText(withoutJoiners(textCursor().selection().toPlainText()));
  return copy.release();  // the caller takes it over
}

}  // namespace quorin
