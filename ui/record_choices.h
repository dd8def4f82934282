// The window's record choices: what each run from the window keeps as proof
// of its result (the as-found and as-left measurements, a tolerance, the
// station profile, a record folder, the board's serial), stored beside the
// delay, with the dialog that sets them and the serial's prompt before Go.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "engine/settings_store.h"
#include "ui/message_font.h"

namespace quorin {

// The stored values' names, beside kInterChannelDelayName.
inline constexpr const char* kRecordAsFoundName = "RecordAsFound";
inline constexpr const char* kRecordVerifyName = "RecordVerify";
inline constexpr const char* kRecordToleranceName = "RecordTolerance";
inline constexpr const char* kRecordStationName = "RecordStation";
inline constexpr const char* kRecordsFolderName = "RecordsFolder";
inline constexpr const char* kRecordAskSerialName = "RecordAskSerial";

struct RecordChoices {
  bool asFound = false;       // measure the outputs before the run changes a table
  bool verify = false;        // the as-left check after a completed run
  std::string tolerance;      // as typed ("2", "0.3mV", "0.01%"), UTF-8; empty: none
  std::string stationFile;    // the station profile, UTF-8; empty: none
  std::string recordsFolder;  // each run's record folder is made in it; empty: none
  bool askSerial = false;     // the board's serial asked before each Go

  // Whether any choice is made: without one, a run is the window's own.
  bool any() const;
  bool operator==(const RecordChoices&) const = default;
};

// The choices as stored; none stored, none made.
RecordChoices readRecordChoices(const SettingsStore& settings);
// Throws SettingsError as the store does.
void writeRecordChoices(SettingsStore& settings, const RecordChoices& choices);

// Why the choices cannot be used as they stand (a tolerance that is no
// number, or without the verification; a station profile that cannot be
// read; a records folder that is no folder), UTF-8; empty when they can.
std::string recordChoicesProblem(const RecordChoices& choices);

// The dialog, modal over `parent`: the choices when the operator confirms
// them with OK or Return (only usable ones are taken), nothing on Cancel or
// Escape.
std::optional<RecordChoices> askRecordChoices(QWidget* parent, const RecordChoices& current,
                                              const std::optional<MessageFontInfo>& messageFont);

// The prompt for the board's serial before a run: a barcode reader types
// into it and its Return confirms. The serial, trimmed; nothing on Cancel or
// Escape. OK waits for a serial that is not empty.
std::optional<std::string> askBoardSerial(QWidget* parent,
                                          const std::optional<MessageFontInfo>& messageFont);

}  // namespace quorin
