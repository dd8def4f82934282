#include "ui/application.h"

#include <QMessageBox>
#include <exception>

namespace quorin {

QuorinApplication::QuorinApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Quorin"));
}

bool QuorinApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    showErrorMessage(QString::fromLatin1(error.what()));
  } catch (...) {
    showErrorMessage(QStringLiteral("Unknown error"));
  }
  return false;
}

void showErrorMessage(const QString& text, QWidget* parent) {
  try {
    QMessageBox::critical(parent != nullptr ? parent : QApplication::activeWindow(),
                          QApplication::applicationName(), text);
  } catch (...) {
    // An error while showing an error: nothing further can be done.
  }
}

}  // namespace quorin
