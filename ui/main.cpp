// quorin: the operator's window.
#include <QTextStream>
#include <cstdio>
#include <exception>

#include "engine/board_lock.h"
#include "engine/clock.h"
#include "engine/process_start.h"
#include "engine/settings_store.h"
#include "ui/application.h"
#include "ui/launch.h"
#include "ui/main_form.h"

int main(int argc, char** argv) {
  // Before Qt opens anything: its warnings must not land in the settings file.
  quorin::openClosedStandardDescriptors();
  quorin::ignoreFileSizeLimitSignal();
  quorin::QuorinApplication app(argc, argv);

  QString error;
  const auto options = quorin::parseLaunchOptions(app.arguments().mid(1), error);
  if (!options) {
    QTextStream(stderr) << error << "\n\n" << quorin::launchUsage();
    return 2;
  }

  quorin::OpenedLibrary opened;
  try {
    opened = quorin::openDeviceLibrary(*options);
  } catch (const std::exception& failure) {
    quorin::showErrorMessage(quorin::libraryFailureText(*options, failure.what()));
    return 1;
  }

  try {
    const std::unique_ptr<quorin::SettingsStore> settings = quorin::openUserSettingsStore();
    quorin::SystemClock clock;
    quorin::TMainForm form(*opened.library, *settings, clock);
    // Real boards may be driven by another process too; a simulated bench is
    // this process's own.
    if (opened.notice.empty()) {
      form.setBoardHolder(
          [folder = quorin::boardLockFolder()](const quorin::BoardSelection& boards) {
            return quorin::holdBoards(boards, folder);
          });
    }
    // Said in the log right under the help text and first in every run's
    // log, so nobody takes the simulated boards for real ones.
    form.setSimulationNotice(opened.notice);
    form.setDeviceChoice(*options);
    form.show();
    return app.exec();
  } catch (const std::exception& failure) {
    quorin::showErrorMessage(QString::fromLatin1(failure.what()));
    return 1;
  }
}
