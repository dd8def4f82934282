#include "ui/application.h"

#include <QMessageBox>
#include <QProxyStyle>
#include <exception>

namespace quorin {

namespace {

// The design's check boxes and radio buttons are sized for the narrow gap the
// original toolkit leaves between a box and its caption; with the usual wider
// gap, the range captions and the channel numbers 10 to 15 are cut off.
class DesignGapStyle final : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_RadioButtonLabelSpacing || metric == PM_CheckBoxLabelSpacing) return 2;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

}  // namespace

QuorinApplication::QuorinApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Quorin"));
  setStyle(new DesignGapStyle);  // the application takes ownership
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
