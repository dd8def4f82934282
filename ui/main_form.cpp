#include "ui/main_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLocale>
#include <QScreen>
#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "bench/ad_monitor.h"
#include "bench/dac_presets.h"
#include "bench/dio_loopback.h"
#include "engine/calibration_run.h"
#include "engine/errors.h"
#include "engine/number_formats.h"
#include "engine/working_folder.h"
#include "ui/application.h"
#include "ui/delay_dialog.h"

namespace quorin {

namespace {

// Every size of the design is in pixels at 96 pixels per inch; Qt scales them
// on screens of other resolutions.
constexpr int kClientWidth = 505;
// The design's client area is 301 high: with the bottom strip open that leaves
// the channel column 260 pixels for its 17 rows of 16 (272), and channel box 15
// showed 4 pixels of itself. The window is 12 pixels taller instead, and the
// log, which takes the slack, gets them.
constexpr int kClientHeight = 313;
// The smallest client area at which no two controls overlap: the range group
// and the offset row, anchored to the right, meet "DIO Test" and the delay
// panel (which end 257 pixels in) when the input row is 257 + 201 wide, and the
// channel column beside it is 32 wide; the channel column's 17 rows with the
// bottom strip open under it need the whole height above.
constexpr int kMinClientWidth = 257 + 201 + 32;
constexpr int kMinClientHeight = kClientHeight;
constexpr int kChannelCount = 16;
constexpr int kChannelRowHeight = 16;
constexpr int kChannelColumnWidth = 32;

// The help text that the log shows until the first run clears it.
const char* const kHelpLines[] = {
    // One line of the help, split here for width; the parentheses say the split is meant.
    ("For a single-range board, enter the ground offset(AO ground minus AI ground), select the "
     "range, and click Go."),
    "",
    "For a board with range jumpers:",
    "* Enter the ground offset(AO ground minus AI ground).",
    "* Select the range the jumpers are configured for, and click Go.",
    "* Wait for it to finish.",
    "* Change the range jumpers and select the new range, and click Go.",
};

// The button face colour of the classic desktop scheme, which the window was
// designed on.
const QColor kButtonFace(240, 240, 240);

QString delayCaption(std::int32_t delayMs) {
  return fromEngineText(":1TO1: Delay: " + QuartersToStr(delayMs / kDelayStepMs));
}

}  // namespace

TMainForm::TMainForm(DeviceLibrary& library, SettingsStore& settings, Clock& clock,
                     MessageFontSource messageFont, QWidget* parent)
    : QWidget(parent),
      library_(library),
      settings_(settings),
      clock_(clock),
      messageFont_(std::move(messageFont)) {
  errorDisplay_ = [this](const QString& text) { showErrorMessage(text, this); };
  buildDesign();
  FormCreate();
}

void TMainForm::buildDesign() {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("MainForm"));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, kButtonFace);
  colours.setColor(QPalette::Button, kButtonFace);
  setPalette(colours);
  setAutoFillBackground(true);
  // The design's font, 8 points; FormCreate gives the window the message font.
  QFont designFont(QStringLiteral("MS Sans Serif"));
  designFont.setPointSize(8);
  setFont(designFont);
  resize(kClientWidth, kClientHeight);
  setMinimumSize(kMinClientWidth, kMinClientHeight);
  AlignLayout& layout = AlignLayout::install(*this);
  {
    const AlignLayout::Loading loading;
    buildControls();
  }
  layout.arrange();
  connectHandlers();
}

void TMainForm::buildControls() {
  MainPanel =
      place(makePanel(this, "MainPanel", Panel::Bevel::None), 0, 0, 473, 272, Align::Client);

  Panel2 = place(makePanel(MainPanel, "Panel2", Panel::Bevel::Raised), 0, 0, 473, 65, Align::Top);
  GoButton = place(makeChild<PushButton>(Panel2, "GoButton", "Go"), 8, 8, 129, 49);
  Button1 = place(makeChild<PushButton>(Panel2, "Button1", "DIO Test"), 152, 8, 105, 25);
  DelayPanel = place(makePanel(Panel2, "DelayPanel", Panel::Bevel::Raised), 152, 40, 105, 17);
  const std::string plusMinus = "\xB1";  // one byte in Windows-1252
  const QStringList ranges{fromEngineText("0-5V"), fromEngineText(plusMinus + "5V"),
                           fromEngineText("0-10V"), fromEngineText(plusMinus + "10V")};
  RangeRadios =
      place(makeChild<RadioGroup>(Panel2, "RangeRadios", fromEngineText(" Range"), ranges, 4), 272,
            4, 201, 33, Align::None, true);
  RangeRadios->setItemIndex(1);
  Label1 =
      place(makeLabel(Panel2, "Label1", "Ground Offset(V):", Qt::AlignRight | Qt::AlignVCenter),
            272, 40, 145, 21, Align::None, true);
  OffsetEdit =
      place(makeChild<QLineEdit>(Panel2, "OffsetEdit", ".000"), 424, 40, 49, 21, Align::None, true);

  MainMemo = place(makeChild<LogMemo>(MainPanel, "MainMemo"), 0, 65, 473, 127, Align::Client);
  MainMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  ADPanel =
      place(makePanel(MainPanel, "ADPanel", Panel::Bevel::None), 0, 192, 473, 80, Align::Bottom);
  ADPaint = place(makeChild<PaintBox>(ADPanel, "ADPaint"), 0, 0, 473, 80, Align::Client);
  ADCheck = place(makeChild<QCheckBox>(ADPanel, "ADCheck", "Show A/D Readings"), 0, 0, 353, 16);

  ChannelPanel =
      place(makePanel(this, "ChannelPanel", Panel::Bevel::None), 473, 0, 32, 272, Align::Right);

  AOPanel = place(makePanel(this, "AOPanel", Panel::Bevel::None), 0, 272, 505, 41, Align::Bottom);
  AODAPanel =
      place(makePanel(AOPanel, "AODAPanel", Panel::Bevel::None), 0, 0, 161, 41, Align::Left);
  Label2 = place(makeLabel(AODAPanel, "Label2", "DACs:", Qt::AlignRight | Qt::AlignVCenter), 0, 0,
                 41, 41, Align::Left);
  DACLowButton = place(makeChild<PushButton>(AODAPanel, "DACLowButton", "1/10"), 48, 8, 33, 25);
  DACMidButton = place(makeChild<PushButton>(AODAPanel, "DACMidButton", "Mid"), 88, 8, 33, 25);
  DACHighButton = place(makeChild<PushButton>(AODAPanel, "DACHighButton", "9/10"), 128, 8, 33, 25);
  AOADLabel = place(makeLabel(AOPanel, "AOADLabel", QString(), Qt::AlignCenter), 161, 0, 65, 41,
                    Align::Left);
  AOADPanel =
      place(makePanel(AOPanel, "AOADPanel", Panel::Bevel::None), 226, 0, 279, 41, Align::Client);
  SmoothTrack = place(makeChild<TrackBar>(AOADPanel, "SmoothTrack"), 0, 0, 279, 24, Align::Client);
  SmoothTrack->setRange(0, 11);
  SmoothTrack->setValue(5);
  SmoothTrack->setPageStep(2);
  Label3 = place(makeLabel(AOADPanel, "Label3", "Smoothing", Qt::AlignHCenter | Qt::AlignTop), 0,
                 24, 279, 17, Align::Bottom);

  ADTime = makeChild<QTimer>(this, "ADTime");
  ADTime->setInterval(100);

  RecordAction = makeChild<QAction>(this, "RecordAction", "Record...");
  RecordAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  addAction(RecordAction);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  setTabOrder({MainMemo, GoButton, RangeRadios->item(0), RangeRadios->item(1), RangeRadios->item(2),
               RangeRadios->item(3), OffsetEdit, Button1, ADCheck});
}

void TMainForm::connectHandlers() {
  connect(GoButton, &QPushButton::clicked, this, [this] { GoButtonClick(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(DelayPanel, &Panel::clicked, this, [this] { DelayPanelClick(); });
  // toggled fires on every change of state, by the operator or from code, and
  // never when the box is set to the state it has.
  connect(ADCheck, &QCheckBox::toggled, this, [this] { ADCheckClick(); });
  connect(ADTime, &QTimer::timeout, this, [this] { ADTimeTimer(); });
  connect(RecordAction, &QAction::triggered, this, [this] { RecordChoicesClick(); });
  connect(DACLowButton, &QPushButton::clicked, this, [this] { DACLowButtonClick(); });
  connect(DACMidButton, &QPushButton::clicked, this, [this] { DACMidButtonClick(); });
  connect(DACHighButton, &QPushButton::clicked, this, [this] { DACHighButtonClick(); });
}

void TMainForm::setTabOrder(const std::vector<QWidget*>& chain) {
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void TMainForm::FormCreate() {
  state_.boards.AIDevice = -1;
  state_.boards.AODevice = -1;
  state_.TicksPerMs = clock_.performanceFrequency() / 1000;

  QFont windowFont = font();
  ApplyMessageFont(windowFont, messageFont_());
  setFont(windowFont);

  // From here on the delay panel keeps a smaller font of its own.
  QFont delayFont = windowFont;
  setFontSize(delayFont, roundHalfEven(fontSize(windowFont) * 0.75));
  DelayPanel->setFont(delayFont);

  QStringList help;
  for (const char* line : kHelpLines) help << fromEngineText(line);
  MainMemo->setLogText(help.join(QLatin1Char('\n')));

  place(makeLabel(ChannelPanel, QString(), QStringLiteral("Ch"), Qt::AlignHCenter | Qt::AlignTop),
        0, 0, kChannelColumnWidth, kChannelRowHeight);
  std::vector<QWidget*> tabChain{ADCheck};
  for (int i = 0; i < kChannelCount; ++i) {
    auto* box = makeChild<QCheckBox>(ChannelPanel, QString(), QString::number(i));
    ChannelChecks[static_cast<std::size_t>(i)] = box;
    box->setChecked(true);
    place(box, 0, kChannelRowHeight + kChannelRowHeight * i, kChannelColumnWidth,
          kChannelRowHeight);
    tabChain.push_back(box);
  }
  for (QWidget* control :
       {static_cast<QWidget*>(SmoothTrack), static_cast<QWidget*>(DACHighButton),
        static_cast<QWidget*>(DACMidButton), static_cast<QWidget*>(DACLowButton)}) {
    tabChain.push_back(control);
  }
  setTabOrder(tabChain);

  ADPanelHeight = ADPanel->height();
  setStripHeight(*ADPanel, 0);
  AlignLayout::of(*ADPanel)->setAlign(*ADCheck, Align::Top);
  AOPanelHeight = AOPanel->height();
  setStripHeight(*AOPanel, 0);

  // A stored value beyond what the dialog can set (edited by hand, or
  // damaged) would make every paced wait of a run that long, up to 24.9 days
  // for the largest one, with no way to end the run but to kill the program.
  // The record choices first: the note below is the delay's read, which
  // names every line of the store that cannot be read.
  recordChoices_ = readRecordChoices(settings_);
  state_.InterChannelDelay =
      std::clamp(settings_.readInt32(kInterChannelDelayName), 0, kDelayMaxSteps * kDelayStepMs);
  showDelayCaption();
  if (const std::string note = settings_.takeReadNote(); !note.empty()) {
    MainMemo->appendLine(QString::fromStdString(note));
  }

  // The log comes first in the tab order, but the window opens ready for Go
  // (with its focus mark, showEvent).
  GoButton->setFocus();
}

void TMainForm::setStripHeight(Panel& strip, int height) {
  AlignLayout& layout = *AlignLayout::of(*strip.parentWidget());
  layout.setHeight(strip, height);
  layout.setVisible(strip, height > 0);
}

void TMainForm::showDelayCaption() {
  DelayPanel->setCaption(delayCaption(state_.InterChannelDelay));
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Styles draw the focus mark only once a key has moved the focus, and
  // showing a window forgets that; the window draws it from the start, so
  // that the operator sees where Space and Return go.
  setAttribute(Qt::WA_KeyboardFocusChange);
  if (centred_) return;
  centred_ = true;
  if (const QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

// A run, the DIO test and the delay dialog can all be inside a nested message
// loop when the operator closes the window. Letting the window go away under
// them would end the program mid-run, with a correction file perhaps half
// written; the close waits until the outermost handler has finished instead.
void TMainForm::closeEvent(QCloseEvent* event) {
  if (handlerDepth_ > 0) {
    if (runGoing_ && !closePending_) appendLog("The window will close when the run has finished.");
    closePending_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

template <class Handler>
void TMainForm::guarded(Handler&& handler) {
  ++handlerDepth_;
  try {
    handler();
  } catch (const std::exception& error) {
    reportError(QString::fromLatin1(error.what()));
  } catch (...) {
    reportError(QStringLiteral("Unknown error"));
  }
  --handlerDepth_;
  if (handlerDepth_ == 0 && closePending_) {
    closePending_ = false;
    close();
  }
}

void TMainForm::reportError(const QString& text) {
  try {
    if (errorDisplay_) errorDisplay_(text);
  } catch (...) {
    // Nothing more can be done for an error that cannot even be shown.
  }
}

// Window operations of a run.

void TMainForm::setSimulationNotice(std::string notice) {
  simulationNotice_ = std::move(notice);
  if (!simulationNotice_.empty()) appendLog(simulationNotice_);
}

void TMainForm::clearLog() {
  MainMemo->clear();
  if (!simulationNotice_.empty()) appendLog(simulationNotice_);
}

// Like typing at the end of the log: the caret goes to the new last line and
// the log scrolls to show it, whatever part of the log was in view.
void TMainForm::appendLog(const std::string& line) {
  MainMemo->appendLine(fromEngineText(line));
}

void TMainForm::pumpMessages() {
  QCoreApplication::processEvents();
}

bool TMainForm::adDisplayOn() const {
  return ADCheck->isChecked();
}

void TMainForm::setAdDisplayOn(bool on) {
  ADCheck->setChecked(on);
}

// A disabled Go cannot keep the focus: Qt would hand it to the next control
// in the tab order, the range group, where a second Space or an arrow key
// would change the range unseen. It waits in the log instead, where no key
// changes a setting, and goes back to Go when the run ends, unless the
// operator has moved it meanwhile.
void TMainForm::setGoEnabled(bool enabled) {
  if (!enabled && focusWidget() == GoButton) {
    MainMemo->setFocus(Qt::OtherFocusReason);
    focusParkedInLog_ = true;
  }
  GoButton->setEnabled(enabled);
  if (enabled && std::exchange(focusParkedInLog_, false) && focusWidget() == MainMemo) {
    GoButton->setFocus(Qt::OtherFocusReason);
  }
}

void TMainForm::collapseBottomStrip() {
  setStripHeight(*AOPanel, 0);
}

void TMainForm::restoreBottomStrip() {
  setStripHeight(*AOPanel, AOPanelHeight);
}

RunInputs TMainForm::runInputs() const {
  RunInputs inputs;
  inputs.rangeIndex = RangeRadios->itemIndex();
  inputs.offsetText = toEngineText(OffsetEdit->text());
  for (std::size_t ch = 0; ch < ChannelChecks.size(); ++ch) {
    inputs.channelChecked[ch] = ChannelChecks[ch]->isChecked();
  }
  const QString point = QLocale::system().decimalPoint();
  // A separator that is not one Latin-1 character cannot appear in the
  // engine's text; the point stands in for it.
  inputs.decimalSeparator =
      point.size() != 1 || point[0].unicode() > 0xFF ? '.' : static_cast<char>(point[0].unicode());
  return inputs;
}

void TMainForm::clearTargetAdLabel() {
  AOADLabel->clear();
}

void TMainForm::setTargetAdPanelVisible(bool visible) {
  AlignLayout::of(*AOPanel)->setVisible(*AOADPanel, visible);
}

void TMainForm::setDacButtonCaptions(const std::string& low, const std::string& mid,
                                     const std::string& high) {
  DACLowButton->setText(fromEngineText(low));
  DACMidButton->setText(fromEngineText(mid));
  DACHighButton->setText(fromEngineText(high));
}

void TMainForm::beep() {
  QApplication::beep();
}

// Handlers.

namespace {

// While a run is going the DIO test cannot be started: inside one of the
// run's paced waits it would drive the target's lines between two identity
// loads and clear the log of the run.
class RunGoing {
 public:
  RunGoing(bool& flag, QWidget& dioButton) : flag_(flag), saved_(flag), dioButton_(dioButton) {
    flag_ = true;
    dioButton_.setEnabled(false);
  }
  ~RunGoing() {
    flag_ = saved_;
    dioButton_.setEnabled(!saved_);
  }
  RunGoing(const RunGoing&) = delete;
  RunGoing& operator=(const RunGoing&) = delete;

 private:
  bool& flag_;
  bool saved_;
  QWidget& dioButton_;
};

}  // namespace

// The boards held against other processes for as long as a run or a bench
// check uses them; a flock is held per open file, so a check inside this
// window's own run or check takes nothing more.
class TMainForm::BoardsHeld {
 public:
  // A run takes its hold itself, once it has found the boards.
  enum class Taken { Now, ByTheRun };

  explicit BoardsHeld(TMainForm& form, Taken taken = Taken::Now)
      : flag_(form.boardsHeld_), saved_(form.boardsHeld_) {
    if (taken == Taken::Now && !saved_ && form.boardHolder_) {
      hold_ = form.boardHolder_(form.state_.boards);
    }
    flag_ = true;
  }
  ~BoardsHeld() { flag_ = saved_; }
  BoardsHeld(const BoardsHeld&) = delete;
  BoardsHeld& operator=(const BoardsHeld&) = delete;

 private:
  bool& flag_;
  bool saved_;
  BoardHold hold_;
};

void TMainForm::GoButtonClick() {
  guarded([this] {
    std::optional<std::string> serial;
    if (recordChoices_.askSerial) {
      serial = askBoardSerial(this, messageFont_());
      if (!serial) return;
    }
    // One run per folder: a second one stops here, before any device call or file.
    const WorkingFolderLock folder;
    removeStaleTemporaryFiles(folder);
    const RunGoing going(runGoing_, *Button1);
    const BoardsHeld held(*this, BoardsHeld::Taken::ByTheRun);
    if (recordChoices_.any()) {
      runWithRecord(serial);
      return;
    }
    RunServices services{library_, *this, clock_};
    services.holdBoards = boardHolder_;
    const RunResult result = quorin::GoButtonClick(state_, services);
    // The error that ended the run reaches the operator as any handler's does.
    if (result.error) std::rethrow_exception(result.error);
  });
}

// The monitor's view of the window for one event. A timer event that draws
// gets one canvas on the paint box, which shows the grid once the event is done.
class TMainForm::AdMonitor final : public AdMonitorWindow {
 public:
  explicit AdMonitor(TMainForm& form) : form_(form) {}

  bool adCheckTicked() const override { return form_.ADCheck->isChecked(); }
  void setAdCheckTicked(bool ticked) override { form_.ADCheck->setChecked(ticked); }
  void setAdTimeEnabled(bool enabled) override {
    if (enabled) {
      form_.ADTime->start();
    } else {
      form_.ADTime->stop();
    }
  }
  void setAdPanelHeight(int height) override { form_.setStripHeight(*form_.ADPanel, height); }
  int adCheckHeight() const override { return form_.ADCheck->height(); }
  int ADPanelHeight() const override { return form_.ADPanelHeight; }
  int adPaintWidth() const override { return form_.ADPaint->width(); }
  Canvas& adPaintCanvas() override {
    if (!canvas_) canvas_.emplace(*form_.ADPaint);
    return *canvas_;
  }
  int smoothTrackPosition() const override { return form_.SmoothTrack->value(); }
  // The panel's own setting: it stays on while the strip around it is collapsed.
  bool aoadPanelVisible() const override { return !form_.AOADPanel->isHidden(); }
  void setAoadLabelText(const std::string& text) override {
    // The engine breaks lines with CR LF; the label breaks them at LF alone.
    form_.AOADLabel->setText(
        fromEngineText(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  }
  void appendLog(const std::string& line) override { form_.appendLog(line); }
  bool scanFailing() const override { return form_.adScanFailing_; }
  void setScanFailing(bool failing) override { form_.adScanFailing_ = failing; }

 private:
  TMainForm& form_;
  std::optional<PaintBoxCanvas> canvas_;
};

void TMainForm::ADCheckClick() {
  guarded([this] {
    AdMonitor monitor(*this);
    quorin::ADCheckClick(monitor);
  });
}

void TMainForm::ADTimeTimer() {
  guarded([this] {
    std::optional<BoardsHeld> held;
    try {
      held.emplace(*this);
    } catch (const BoardInUseError&) {
      // Said once, not every 100 ms: the display goes off until it is ticked again.
      setAdDisplayOn(false);
      throw;
    }
    AdMonitor monitor(*this);
    quorin::ADTimeTimer(state_.boards, library_, monitor);
  });
}

// The DIO button and the DAC buttons cannot be pressed while a run is going
// (the one is disabled, the others are out of view); the handlers refuse all
// the same, so that nothing drives the target between a run's steps.

void TMainForm::Button1Click() {
  guarded([this] {
    if (runGoing_) return;
    const BoardsHeld held(*this);
    quorin::Button1Click(state_.boards, library_, *this);
  });
}

void TMainForm::DACLowButtonClick() {
  guarded([this] {
    if (runGoing_) return;
    const BoardsHeld held(*this);
    quorin::DACLowButtonClick(state_.boards, library_, *this);
  });
}

void TMainForm::DACMidButtonClick() {
  guarded([this] {
    if (runGoing_) return;
    const BoardsHeld held(*this);
    quorin::DACMidButtonClick(state_.boards, library_, *this);
  });
}

void TMainForm::DACHighButtonClick() {
  guarded([this] {
    if (runGoing_) return;
    const BoardsHeld held(*this);
    quorin::DACHighButtonClick(state_.boards, library_, *this);
  });
}

void TMainForm::RecordChoicesClick() {
  guarded([this] {
    const std::optional<RecordChoices> chosen =
        askRecordChoices(this, recordChoices_, messageFont_());
    if (!chosen) return;
    recordChoices_ = *chosen;
    writeRecordChoices(settings_, recordChoices_);
  });
}

void TMainForm::DelayPanelClick() {
  guarded([this] {
    const std::optional<int> delayMs =
        askInterChannelDelay(this, state_.InterChannelDelay, messageFont_());
    if (!delayMs) return;
    state_.InterChannelDelay = *delayMs;
    showDelayCaption();
    settings_.writeInt32(kInterChannelDelayName, state_.InterChannelDelay);
  });
}

}  // namespace quorin
