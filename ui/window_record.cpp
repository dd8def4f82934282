// A run from the window with the record choices: the record's steps around
// the engine's run, as quorin-cal takes them, so the window's record folder
// and certificate are those quorin-cal writes for the same bench and options.
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/calibration_run.h"
#include "engine/system_queries.h"
#include "engine/text_encoding.h"
#include "record/run_record.h"
#include "ui/main_form.h"

namespace quorin {

namespace {

// The window as the run sees it: the run's own log lines kept for the
// record, and Go held back until the record is written, so that no second
// run starts while this one's record is still being made.
class RecordedWindow final : public RunWindow {
 public:
  explicit RecordedWindow(RunWindow& window) : window_(window) {}
  ~RecordedWindow() override { releaseGo(); }
  RecordedWindow(const RecordedWindow&) = delete;
  RecordedWindow& operator=(const RecordedWindow&) = delete;

  // The run's lines as the engine wrote them (Windows-1252).
  const std::vector<std::string>& log() const { return log_; }
  void releaseGo() {
    if (std::exchange(goHeld_, false)) window_.setGoEnabled(true);
  }

  void clearLog() override {
    log_.clear();
    window_.clearLog();
  }
  void appendLog(const std::string& line) override {
    log_.push_back(line);
    window_.appendLog(line);
  }
  void pumpMessages() override { window_.pumpMessages(); }
  bool adDisplayOn() const override { return window_.adDisplayOn(); }
  void setAdDisplayOn(bool on) override { window_.setAdDisplayOn(on); }
  void setGoEnabled(bool enabled) override {
    if (enabled) {
      goHeld_ = true;
    } else {
      window_.setGoEnabled(false);
    }
  }
  void collapseBottomStrip() override { window_.collapseBottomStrip(); }
  void restoreBottomStrip() override { window_.restoreBottomStrip(); }
  RunInputs runInputs() const override { return window_.runInputs(); }
  void clearTargetAdLabel() override { window_.clearTargetAdLabel(); }
  void setTargetAdPanelVisible(bool visible) override { window_.setTargetAdPanelVisible(visible); }
  void setDacButtonCaptions(const std::string& low, const std::string& mid,
                            const std::string& high) override {
    window_.setDacButtonCaptions(low, mid, high);
  }
  void beep() override { window_.beep(); }

 private:
  RunWindow& window_;
  std::vector<std::string> log_;
  bool goHeld_ = false;
};

std::filesystem::path utf8Path(const std::string& text) {
  return {std::u8string(text.begin(), text.end())};
}

std::string pathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// A new record folder in the records folder: the serial (what a file name
// cannot hold as "_") and the run's start in UTC, "SN1234-20260114T093015Z";
// "-2", "-3", ... when a run of the same second has it already.
std::filesystem::path newRecordFolder(const std::string& recordsFolder,
                                      const std::optional<std::string>& serial,
                                      std::chrono::system_clock::time_point started) {
  std::string name;
  for (const char c : serial.value_or("run")) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '-' || c == '.' || c == '_';
    name += plain ? c : '_';
  }
  name += '-';
  for (const char c : utcTimestamp(started)) {
    if (c != '-' && c != ':') name += c;
  }
  const std::filesystem::path records = utf8Path(recordsFolder);
  std::filesystem::path folder = records / name;
  std::error_code error;
  for (int k = 2; std::filesystem::symlink_status(folder, error).type() !=
                  std::filesystem::file_type::not_found;
       ++k) {
    folder = records / (name + '-' + std::to_string(k));
  }
  return folder;
}

}  // namespace

void TMainForm::appendRecordText(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    MainMemo->appendLine(
        QString::fromUtf8(text.data() + start, static_cast<qsizetype>(end - start)));
    start = end + 1;
  }
}

record::RecordRequest TMainForm::windowRecordRequest(const std::optional<std::string>& serial) {
  using namespace record;  // NOLINT(google-build-using-namespace)
  const RunInputs inputs = runInputs();
  RecordRequest request;
  request.tool = "quorin";
  CalOptions& options = request.options;
  options.library = deviceChoice_;
  options.range = inputs.rangeIndex;
  options.offset = Windows1252ToUtf8(inputs.offsetText);
  options.channels = inputs.channelChecked;
  options.delayMs = state_.InterChannelDelay;
  options.asFound = recordChoices_.asFound;
  options.verify = recordChoices_.verify;
  if (const auto tolerance = parseTolerance(recordChoices_.tolerance)) {
    setTolerance(options, *tolerance);
  }
  if (!recordChoices_.stationFile.empty()) options.stationFile = recordChoices_.stationFile;
  options.serial = serial;
  request.effective = options;
  toleranceInCounts(options, request.effective);
  request.device = recordedDevice(describeDevice(deviceChoice_, simulationNotice_), library_);
  request.offsetUsed = inputs.offsetText;
  return request;
}

void TMainForm::offerCertificate(const std::filesystem::path& page) {
  const QString certificate = QString::fromStdString(pathText(page));
  if (certificateOffer_) {
    certificateOffer_(certificate);
  } else if (QMessageBox::question(this, QStringLiteral("Record"),
                                   QStringLiteral("Open the certificate of this run?")) ==
             QMessageBox::Yes) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(certificate));
  }
}

void TMainForm::runWithRecord(const std::optional<std::string>& serial) {
  using namespace record;  // NOLINT(google-build-using-namespace)
  RecordRequest request = windowRecordRequest(serial);
  CalOptions& options = request.options;

  // A profile that cannot be used, an overdue reference or no certificate
  // number touches nothing, as in quorin-cal.
  const CalendarDate today = todayUtc();
  const std::optional<StationProfile> station = stationForRun(options, today);
  request.station = station ? &*station : nullptr;
  std::optional<RecordFolder> folder;
  if (!recordChoices_.recordsFolder.empty()) {
    const std::filesystem::path path =
        newRecordFolder(recordChoices_.recordsFolder, serial, request.started);
    options.recordFolder = pathText(path);
    if (station) request.certificate = certificateNumberFor(pathText(path), *station, today);
    folder.emplace(path);
  }
  request.fingerprinted = folder || certificateOptionsGiven(options);

  RunRecord record(std::move(request), library_, folder ? &*folder : nullptr);
  RecordedWindow window(*this);
  RunServices services{record.library(), window, clock_};
  services.holdBoards = boardHolder_;
  record.attach(services, window, clock_);
  const RunResult result = quorin::GoButtonClick(state_, services);

  // What quorin-cal says on standard error, said in the log.
  std::string complaints;
  const auto complain = [&](const std::string& line) {
    appendRecordText(line);
    complaints += line + '\n';
  };
  const CalOptions& asked = record.request().options;
  if (asked.verify && result.completed()) {
    appendRecordText(record.verify(state_, result, clock_, {}));
    for (const auto& problem : record.verificationProblems()) complain("verification: " + problem);
  }
  if (certificateOptionsGiven(asked)) appendRecordText(record.judge(state_, result, window.log()));
  const RunEnd end = record.end(state_, result);
  if (!end.reason.empty()) complain(end.reason);
  if (folder) {
    const auto document = record.report(state_, result, window.log(), end.outcome, end.reason);
    record.writeRecord(document, document.dump(2) + '\n', result, window.log(), complaints);
    appendRecordText("The record of this run is in " + pathText(folder->path()) + ".");
    window.releaseGo();
    // An error that ended the run comes first, in its message box.
    if (!result.error) offerCertificate(folder->path() / record::kRecordCertificate);
  }
  if (result.error) std::rethrow_exception(result.error);
}

}  // namespace quorin
