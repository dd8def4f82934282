/*
 * Stores, checks and asks for the choices that shape a run's record. readRecordChoices and
 * writeRecordChoices keep the six choices in the settings store, booleans as 0 or 1.
 * recordChoicesProblem says what would stop a run from using them, and the choices dialog uses it
 * so that OK accepts only usable choices. The serial dialog accepts only a non-blank serial. Both
 * dialogs are modal, get the message font and are centred over the window through prepareDialog.
 */
#include "ui/record_choices.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "record/station_profile.h"
#include "record/tolerance.h"

namespace quorin {

namespace {

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string trimmedUtf8(const QString& text) {
  // QString::toStdString gives UTF-8, so the settings and the paths keep any non-Latin characters.
  return text.trimmed().toStdString();
}

std::filesystem::path utf8Path(const std::string& text) {
  // Building the path from a u8string makes the bytes read as UTF-8 rather than in the platform's
  // narrow encoding.
  return {std::u8string(text.begin(), text.end())};
}

// The dialog's font, and its place centred over the window.
void prepareDialog(QDialog& dialog, QWidget* parent,
                   const std::optional<MessageFontInfo>& messageFont) {
  QFont dialogFont = dialog.font();
  ApplyMessageFont(dialogFont, messageFont);
  dialog.setFont(dialogFont);
  // The size is fixed after the font is set, so the frame being centred already has its final
  // size.
  dialog.adjustSize();
  if (parent != nullptr) {
    QRect frame = dialog.frameGeometry();
    frame.moveCenter(parent->frameGeometry().center());
    dialog.move(frame.topLeft());
  }
}

// A path's line with a button that picks it.
QLineEdit* pathRow(QFormLayout& form, const QString& caption, const QString& name,
                   const std::string& value, bool folder) {
  auto* edit = new QLineEdit(fromUtf8(value));
  edit->setObjectName(name);
  edit->setMinimumWidth(260);
  auto* browse = new QPushButton(QStringLiteral("..."));
  browse->setObjectName(name + QStringLiteral("Browse"));
  browse->setFixedWidth(28);
  browse->setAutoDefault(false);
  // The picker starts from what the line holds; a cancelled picker returns an empty string and
  // leaves the line as it was.
  QObject::connect(browse, &QPushButton::clicked, edit, [edit, folder] {
    const QString picked =
        folder ? QFileDialog::getExistingDirectory(edit->window(), QString(), edit->text())
               : QFileDialog::getOpenFileName(edit->window(), QString(), edit->text(),
                                              QStringLiteral("Station profiles (*.toml);;All (*)"));
    if (!picked.isEmpty()) edit->setText(picked);
  });
  auto* row = new QHBoxLayout;
  row->addWidget(edit, 1);
  row->addWidget(browse);
  form.addRow(caption, row);
  return edit;
}

}  // namespace

bool RecordChoices::any() const {
  // True as soon as any field differs from a default-constructed RecordChoices.
  return *this != RecordChoices{};
}

RecordChoices readRecordChoices(const SettingsStore& settings) {
  RecordChoices choices;
  // Any nonzero stored value reads as ticked; text that is not stored reads as empty.
  choices.asFound = settings.readInt32(kRecordAsFoundName) != 0;
  choices.verify = settings.readInt32(kRecordVerifyName) != 0;
  choices.tolerance = settings.readText(kRecordToleranceName).value_or("");
  choices.stationFile = settings.readText(kRecordStationName).value_or("");
  choices.recordsFolder = settings.readText(kRecordsFolderName).value_or("");
  choices.askSerial = settings.readInt32(kRecordAskSerialName) != 0;
  return choices;
}

void writeRecordChoices(SettingsStore& settings, const RecordChoices& choices) {
  settings.writeInt32(kRecordAsFoundName, choices.asFound ? 1 : 0);
  settings.writeInt32(kRecordVerifyName, choices.verify ? 1 : 0);
  settings.writeText(kRecordToleranceName, choices.tolerance);
  settings.writeText(kRecordStationName, choices.stationFile);
  settings.writeText(kRecordsFolderName, choices.recordsFolder);
  settings.writeInt32(kRecordAskSerialName, choices.askSerial ? 1 : 0);
}

// Checks run in a fixed order and the first problem found is returned; an empty string means the
// choices are usable. An empty tolerance, station file or folder is not checked.
std::string recordChoicesProblem(const RecordChoices& choices) {
  if (!choices.tolerance.empty()) {
    if (!record::parseTolerance(choices.tolerance)) {
      return "The tolerance \"" + choices.tolerance +
             "\" is no positive number of counts, mV (\"0.3mV\") or % of the span (\"0.01%\").";
    }
    // A tolerance that parses but has no verification is still refused, since only the
    // verification's errors are judged against it.
    if (!choices.verify) {
      return "A tolerance judges the errors of the verification after the run: tick it too.";
    }
  }
  if (!choices.stationFile.empty()) {
    try {
      // The station profile is loaded in full, and the message of whatever it throws becomes the
      // problem text.
      record::loadStationProfile(utf8Path(choices.stationFile));
    } catch (const std::exception& error) {
      return error.what();
    }
  }
  if (!choices.recordsFolder.empty()) {
    std::error_code error;
    // The error_code overload does not throw, so a path that is missing or unreadable simply
    // counts as no folder.
    if (!std::filesystem::is_directory(utf8Path(choices.recordsFolder), error)) {
      return "The records folder " + choices.recordsFolder + " is no folder.";
    }
  }
  return "";
}

std::optional<RecordChoices> askRecordChoices(QWidget* parent, const RecordChoices& current,
                                              const std::optional<MessageFontInfo>& messageFont) {
  // Owned by the parent while it is shown, released when this call ends.
  auto dialog = std::make_unique<QDialog>(parent);
  dialog->setObjectName(QStringLiteral("RecordChoicesDialog"));
  dialog->setWindowTitle(QStringLiteral("Record"));
  auto* column = new QVBoxLayout(dialog.get());
  auto* asFound = new QCheckBox(QStringLiteral("Measure the outputs as found before each run"));
  asFound->setObjectName(QStringLiteral("AsFoundCheck"));
  asFound->setChecked(current.asFound);
  auto* verify = new QCheckBox(QStringLiteral("Verify the outputs after each run"));
  verify->setObjectName(QStringLiteral("VerifyCheck"));
  verify->setChecked(current.verify);
  column->addWidget(asFound);
  column->addWidget(verify);
  auto* form = new QFormLayout;
  auto* tolerance = new QLineEdit(fromUtf8(current.tolerance));
  tolerance->setObjectName(QStringLiteral("ToleranceEdit"));
  tolerance->setPlaceholderText(QStringLiteral("none; counts, or 0.3mV, or 0.01%"));
  form->addRow(QStringLiteral("Tolerance:"), tolerance);
  QLineEdit* station = pathRow(*form, QStringLiteral("Station profile:"),
                               QStringLiteral("StationEdit"), current.stationFile, false);
  QLineEdit* records = pathRow(*form, QStringLiteral("Records folder:"),
                               QStringLiteral("RecordsEdit"), current.recordsFolder, true);
  column->addLayout(form);
  auto* askSerial = new QCheckBox(QStringLiteral("Ask for the board's serial before each Go"));
  askSerial->setObjectName(QStringLiteral("AskSerialCheck"));
  askSerial->setChecked(current.askSerial);
  column->addWidget(askSerial);
  auto* problem = new QLabel;
  problem->setObjectName(QStringLiteral("ProblemLabel"));
  problem->setWordWrap(true);
  problem->setStyleSheet(QStringLiteral("color: #b00000"));
  problem->hide();
  column->addWidget(problem);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  column->addWidget(buttons);

  RecordChoices chosen;
  // Copies the widgets into chosen, trimmed; it captures by reference, so it must only run while
  // exec is running.
  const auto read = [&] {
    chosen.asFound = asFound->isChecked();
    chosen.verify = verify->isChecked();
    chosen.tolerance = trimmedUtf8(tolerance->text());
    chosen.stationFile = trimmedUtf8(station->text());
    chosen.recordsFolder = trimmedUtf8(records->text());
    chosen.askSerial = askSerial->isChecked();
  };
  // OK takes only choices that a run can use; what is wrong stays in view.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), [&] {
    read();
    const std::string why = recordChoicesProblem(chosen);
    if (why.empty()) {
      // Only here does the dialog close as accepted, so an accepted dialog always leaves checked
      // choices in chosen.
      dialog->accept();
      return;
    }
    // The dialog stays open with the problem in view, and the operator can correct a field and
    // press OK again.
    problem->setText(fromUtf8(why));
    problem->show();
  });
  // Cancel and closing the window both reject, and nothing is returned.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
  asFound->setFocus();
  prepareDialog(*dialog, parent, messageFont);
  // The choices are returned only after the OK handler has read and checked them; nothing here
  // writes them to the settings.
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  return chosen;
}

std::optional<std::string> askBoardSerial(QWidget* parent,
                                          const std::optional<MessageFontInfo>& messageFont) {
  auto dialog = std::make_unique<QDialog>(parent);
  dialog->setObjectName(QStringLiteral("SerialDialog"));
  dialog->setWindowTitle(QStringLiteral("Serial"));
  auto* column = new QVBoxLayout(dialog.get());
  column->addWidget(new QLabel(QStringLiteral("The board's serial (type it or scan it):")));
  auto* serial = new QLineEdit;
  serial->setObjectName(QStringLiteral("SerialEdit"));
  serial->setMinimumWidth(220);
  column->addWidget(serial);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  column->addWidget(buttons);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  // Return presses OK, which waits for a serial: a reader's Return on an
  // empty line starts nothing.
  ok->setDefault(true);
  // OK starts disabled and the text-changed handler enables it only for non-blank text, so a line
  // of only spaces keeps it disabled.
  ok->setEnabled(false);
  QObject::connect(serial, &QLineEdit::textChanged, ok,
                   [ok](const QString& text) { ok->setEnabled(!text.trimmed().isEmpty()); });
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
  serial->setFocus();
  prepareDialog(*dialog, parent, messageFont);
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  // Returned trimmed; it cannot be empty, since OK was enabled only for non-blank text.
  return trimmedUtf8(serial->text());
}

}  // namespace quorin
