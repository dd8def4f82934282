// The application object: the last line of defence that keeps an exception
// from crossing Qt's event loop.
#pragma once

#include <QApplication>

namespace quorin {

class QuorinApplication final : public QApplication {
 public:
  QuorinApplication(int& argc, char** argv);

  // Every event passes through here; an exception that a handler let escape
  // is shown in a message box and the event counts as not handled.
  bool notify(QObject* receiver, QEvent* event) override;
};

// A message box with the error's text, over `parent` (or the active window).
void showErrorMessage(const QString& text, QWidget* parent = nullptr);

}  // namespace quorin
