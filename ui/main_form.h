// The operator's window: the input row, the log, the channel column, the A/D
// area and the bottom strip with the DAC buttons, with the handlers of every
// control. The calibration run reaches it through the window operations of
// RunWindow.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/board_lock.h"
#include "engine/clock.h"
#include "engine/device_library.h"
#include "engine/program_state.h"
#include "engine/run_window.h"
#include "engine/settings_store.h"
#include "sim/library_choice.h"
#include "ui/align_layout.h"
#include "ui/controls.h"
#include "ui/log_memo.h"
#include "ui/message_font.h"
#include "ui/paint_box.h"
#include "ui/record_choices.h"

namespace quorin::record {
struct RecordRequest;
}  // namespace quorin::record

namespace quorin {

class TMainForm final : public QWidget, public RunWindow {
  Q_OBJECT

 public:
  // Builds the window from its design and runs FormCreate.
  TMainForm(DeviceLibrary& library, SettingsStore& settings, Clock& clock,
            MessageFontSource messageFont = querySystemMessageFont, QWidget* parent = nullptr);

  ProgramState& state() { return state_; }
  const ProgramState& state() const { return state_; }
  int adPanelHeight() const { return ADPanelHeight; }
  int aoPanelHeight() const { return AOPanelHeight; }

  // How an error that leaves a handler reaches the operator; a message box
  // unless replaced (tests record the texts instead).
  using ErrorDisplay = std::function<void(const QString& text)>;
  void setErrorDisplay(ErrorDisplay display) { errorDisplay_ = std::move(display); }

  // How a run and each bench check hold their boards against other
  // processes (holdBoards in the board lock folder, for real boards); empty,
  // as for a simulated bench, holds nothing.
  using BoardHolder = std::function<BoardHold(const BoardSelection&)>;
  void setBoardHolder(BoardHolder holder) { boardHolder_ = std::move(holder); }

  // The device library the window was started with, as a run's record tells
  // it (with the simulation notice); the boards by the maker's name until set.
  void setDeviceChoice(DeviceLibraryChoice choice) { deviceChoice_ = std::move(choice); }
  // How the certificate of a run's record is offered to the operator; a
  // question box that opens it unless replaced (tests record the path).
  using CertificateOffer = std::function<void(const QString& certificateFile)>;
  void setCertificateOffer(CertificateOffer offer) { certificateOffer_ = std::move(offer); }
  const RecordChoices& recordChoices() const { return recordChoices_; }

  // Whether a handler is running at this moment (closing then waits for it).
  bool handlerRunning() const { return handlerDepth_ > 0; }

  // The line that says the boards are a simulated bench: shown now and again
  // at the top of the log of every run, which clears the log first, so the
  // window never looks like one on real boards. Empty: real boards.
  void setSimulationNotice(std::string notice);

  // RunWindow.
  void clearLog() override;
  void appendLog(const std::string& line) override;
  void pumpMessages() override;
  bool adDisplayOn() const override;
  void setAdDisplayOn(bool on) override;
  void setGoEnabled(bool enabled) override;
  void collapseBottomStrip() override;
  void restoreBottomStrip() override;
  RunInputs runInputs() const override;
  void clearTargetAdLabel() override;
  void setTargetAdPanelVisible(bool visible) override;
  void setDacButtonCaptions(const std::string& low, const std::string& mid,
                            const std::string& high) override;
  void beep() override;

  // The handlers of the window's events. Each runs inside the error guard.
  void GoButtonClick();
  void Button1Click();
  void DelayPanelClick();
  void RecordChoicesClick();
  void ADCheckClick();
  void ADTimeTimer();
  void DACLowButtonClick();
  void DACMidButtonClick();
  void DACHighButtonClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void buildDesign();
  void buildControls();
  void connectHandlers();
  void setTabOrder(const std::vector<QWidget*>& chain);
  void FormCreate();
  void showDelayCaption();
  // A run with the record choices: the same steps, and so the same record, as
  // quorin-cal's (window_record.cpp).
  void runWithRecord(const std::optional<std::string>& serial);
  // What the window's run asks of its record: the window's settings and the
  // stored record choices.
  record::RecordRequest windowRecordRequest(const std::optional<std::string>& serial);
  // Offers to open the certificate page just written.
  void offerCertificate(const std::filesystem::path& page);
  // Text of the record's steps (UTF-8), one log line per line.
  void appendRecordText(const std::string& text);
  // Sets the height of a lower strip (ADPanel or AOPanel). A strip collapsed
  // to nothing is hidden as well, so that none of its controls can take the
  // focus or a key.
  void setStripHeight(Panel& strip, int height);

  // What the A/D monitor reads and sets of the window.
  class AdMonitor;

  // Runs `handler`; an exception that leaves it is shown to the operator and
  // goes no further. A close of the window asked for meanwhile happens once
  // the outermost handler has returned.
  template <class Handler>
  void guarded(Handler&& handler);
  void reportError(const QString& text);
  // The boards of the last run held for a bench check, unless this window
  // holds them already (a check inside a run's or another check's pump).
  class BoardsHeld;

  DeviceLibrary& library_;
  SettingsStore& settings_;
  Clock& clock_;
  MessageFontSource messageFont_;
  ErrorDisplay errorDisplay_;
  ProgramState state_;
  int handlerDepth_ = 0;
  bool runGoing_ = false;
  BoardHolder boardHolder_;
  bool boardsHeld_ = false;       // by a run or a bench check of this window
  std::string simulationNotice_;  // said first in every run's log; "" on real boards
  bool closePending_ = false;
  // The A/D monitor's scans failed at its last timer event (their failure is
  // logged once, when they start failing).
  bool adScanFailing_ = false;
  bool centred_ = false;
  RecordChoices recordChoices_;
  DeviceLibraryChoice deviceChoice_;
  CertificateOffer certificateOffer_;

  // Go had the focus when a run disabled it: the focus waits in the log.
  bool focusParkedInLog_ = false;

  // Design heights of the two lower strips, saved before they are collapsed.
  int ADPanelHeight = 0;
  int AOPanelHeight = 0;

  // The designed controls; Qt's parent-child ownership keeps them alive.
  Panel* MainPanel = nullptr;
  Panel* Panel2 = nullptr;  // the top row: Go, DIO Test, the delay, the range, the offset
  QPushButton* GoButton = nullptr;
  QPushButton* Button1 = nullptr;  // "DIO Test", the digital I/O loopback test
  Panel* DelayPanel = nullptr;
  RadioGroup* RangeRadios = nullptr;
  QLabel* Label1 = nullptr;  // the ground offset's caption
  QLineEdit* OffsetEdit = nullptr;
  LogMemo* MainMemo = nullptr;
  Panel* ADPanel = nullptr;
  PaintBox* ADPaint = nullptr;
  QCheckBox* ADCheck = nullptr;
  Panel* ChannelPanel = nullptr;
  Panel* AOPanel = nullptr;
  Panel* AODAPanel = nullptr;  // the target's DAC presets (AO board, D/A side)
  QLabel* Label2 = nullptr;    // "DACs:", the presets' caption
  QPushButton* DACLowButton = nullptr;
  QPushButton* DACMidButton = nullptr;
  QPushButton* DACHighButton = nullptr;
  QLabel* AOADLabel = nullptr;  // the target's own A/D reading
  Panel* AOADPanel = nullptr;   // the smoothing of that reading (AO board, A/D side)
  TrackBar* SmoothTrack = nullptr;
  QLabel* Label3 = nullptr;  // "Smoothing", the slider's caption
  QTimer* ADTime = nullptr;
  // "Record...": the record choices, from the window's context menu or Ctrl+R,
  // so that no control of the design moves.
  QAction* RecordAction = nullptr;
  std::array<QCheckBox*, 16> ChannelChecks{};
};

}  // namespace quorin
