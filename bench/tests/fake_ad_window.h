// An A/D monitor window for tests: the controls as plain values, the click
// handling of the check box as the real window runs it, and a canvas that
// records what is drawn.
#pragma once

#include <string>
#include <vector>

#include "bench/ad_monitor.h"

namespace quorin::testing {

// One TextRect call, stamped with the font and colours the canvas held at that moment.
struct DrawnText {
  CanvasRect rect;
  int x;
  int y;
  std::string text;
  std::string fontName;
  SystemColour fontColour;
  SystemColour brushColour;
};

// Keeps the last value of each setter and copies them into every drawn text; drawn only grows
// until a test clears it.
class RecordingCanvas : public Canvas {
 public:
  std::string fontName = "MS Sans Serif";
  SystemColour fontColour = SystemColour::BtnFace;
  SystemColour brushColour = SystemColour::BtnText;
  std::vector<DrawnText> drawn;

  void setFontName(std::string_view name) override { fontName = name; }
  void setFontColour(SystemColour colour) override { fontColour = colour; }
  void setBrushColour(SystemColour colour) override { brushColour = colour; }
  void TextRect(const CanvasRect& rect, int x, int y, const std::string& text) override {
    drawn.push_back({rect, x, y, text, fontName, fontColour, brushColour});
  }
};

enum class MonitorState { Hidden, Collapsed, Running, Other };

// Starts as the window leaves the monitor after start-up: Hidden.
class FakeAdWindow : public AdMonitorWindow {
 public:
  bool ticked = false;
  bool timerEnabled = false;
  int panelHeight = 0;
  int checkHeight = 16;
  int designHeight = 80;
  int paintWidth = 473;
  int smoothing = 5;
  bool targetPanelVisible = false;
  std::string label;
  int labelWrites = 0;
  RecordingCanvas canvas;
  std::vector<std::string> log;
  bool failing = false;

  // Running needs the box ticked, the timer on and the panel at its design height; any other mix
  // with the box or the timer on is Other. With both off, height 0 is Hidden and the check box's
  // height is Collapsed, so the defaults give Hidden.
  MonitorState state() const {
    if (ticked && timerEnabled && panelHeight == designHeight) return MonitorState::Running;
    if (ticked || timerEnabled) return MonitorState::Other;
    if (panelHeight == 0) return MonitorState::Hidden;
    if (panelHeight == checkHeight) return MonitorState::Collapsed;
    return MonitorState::Other;
  }

  bool adCheckTicked() const override { return ticked; }
  // Acts like a click: the handler runs only when the value changes, after ticked is updated, so
  // ADCheckClick sees the new state and setting the current value does nothing.
  void setAdCheckTicked(bool on) override {
    if (on == ticked) return;
    ticked = on;
    ADCheckClick(*this);
  }
  void setAdTimeEnabled(bool enabled) override { timerEnabled = enabled; }
  void setAdPanelHeight(int height) override { panelHeight = height; }
  int adCheckHeight() const override { return checkHeight; }
  int ADPanelHeight() const override { return designHeight; }
  int adPaintWidth() const override { return paintWidth; }
  Canvas& adPaintCanvas() override { return canvas; }
  int smoothTrackPosition() const override { return smoothing; }
  bool aoadPanelVisible() const override { return targetPanelVisible; }
  // labelWrites counts the writes, so a test can tell a rewrite of the same text from no write at
  // all.
  void setAoadLabelText(const std::string& text) override {
    label = text;
    ++labelWrites;
  }
  void appendLog(const std::string& line) override { log.push_back(line); }
  bool scanFailing() const override { return failing; }
  void setScanFailing(bool on) override { failing = on; }
};

}  // namespace quorin::testing
