// quorin_screenshot FILE.png [CHOICES.png]: opens the window on the built-in
// simulated bench, presses Go, and once the run is done saves a picture of the
// window as the operator sees it; then, when asked, one of the record choices'
// dialog over it, with a station's usual choices. Correction files land in the current folder, and
// the stored delay is left alone (an in-memory store stands in for it).
#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <exception>

#include "engine/clock.h"
#include "engine/settings_store.h"
#include "ui/application.h"
#include "ui/launch.h"
#include "ui/main_form.h"
#include "ui/record_choices.h"

namespace {

// The record choices' dialog, shown over the window and pictured once drawn.
int shootRecordChoices(QWidget& form, const QString& file) {
  int status = 0;
  QTimer::singleShot(300, &form, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr || !dialog->grab().save(file)) {
      QTextStream(stderr) << "Cannot write " << file << '\n';
      status = 1;
    }
    if (dialog != nullptr) dialog->close();
  });
  const quorin::RecordChoices usual{.asFound = true,
                                    .verify = true,
                                    .tolerance = "2",
                                    .stationFile = "/etc/quorin/station.toml",
                                    .recordsFolder = "/srv/quorin/records",
                                    .askSerial = true};
  quorin::askRecordChoices(&form, usual, quorin::querySystemMessageFont());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  quorin::QuorinApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() != 2 && arguments.size() != 3) {
    QTextStream(stderr) << "Usage: quorin_screenshot FILE.png [CHOICES.png]\n";
    return 2;
  }
  try {
    quorin::DeviceLibraryChoice options;
    options.kind = quorin::DeviceLibraryChoice::Kind::SimulatedBench;
    const quorin::OpenedLibrary opened = quorin::openDeviceLibrary(options);
    quorin::MemorySettingsStore settings;
    quorin::SystemClock clock;
    quorin::TMainForm form(*opened.library, settings, clock);
    form.setSimulationNotice(opened.notice);
    QStringList errors;
    form.setErrorDisplay([&](const QString& text) { errors << text; });
    form.show();
    // As the operator's desktop gives it: the window active, the focus and
    // its mark on Go.
    form.activateWindow();

    int status = 0;
    QTimer::singleShot(200, &form, [&] {
      form.findChild<QPushButton*>(QStringLiteral("GoButton"))->click();
      // Let the window draw what the run changed, then take the picture.
      QTimer::singleShot(500, &form, [&] {
        if (!errors.isEmpty()) {
          QTextStream(stderr) << "The run failed: " << errors.join('\n') << '\n';
          status = 1;
        } else if (!form.grab().save(arguments[1])) {
          QTextStream(stderr) << "Cannot write " << arguments[1] << '\n';
          status = 1;
        } else if (arguments.size() == 3) {
          status = shootRecordChoices(form, arguments[2]);
        }
        QApplication::quit();
      });
    });
    app.exec();
    return status;
  } catch (const std::exception& failure) {
    QTextStream(stderr) << failure.what() << '\n';
    return 1;
  }
}
