#include "ui/application.h"

#include <QMessageBox>
#include <QProxyStyle>
#include <exception>

namespace quorin {

namespace {

// The design's check boxes and radio buttons are sized for the boxes of the
// original toolkit, 13 pixels square, and the narrow gap it leaves between a
// box and its caption; with the usual larger boxes and wider gap the range
// captions and the channel numbers 10 to 15 are cut off.
class DesignGapStyle final : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    switch (metric) {
      case PM_RadioButtonLabelSpacing:
      case PM_CheckBoxLabelSpacing:
        return 2;
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight:
        return 13;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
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
