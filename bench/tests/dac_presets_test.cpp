#include "bench/dac_presets.h"

#include <gtest/gtest.h>

#include "bench/tests/scripted_library.h"
#include "engine/testing/recording_window.h"

namespace quorin {
namespace {

using testing::RecordingWindow;
using testing::ScriptedLibrary;

using Handler = void (*)(const BoardSelection&, DeviceLibrary&, LogWindow&);

struct Preset {
  const char* name;
  Handler handler;
  std::uint16_t code;
};
const Preset kPresets[] = {{"low", DACLowButtonClick, 6554},
                           {"mid", DACMidButtonClick, 32768},
                           {"high", DACHighButtonClick, 58982}};

TEST(DacPresets, SetEveryChannelOfTheTargetToTheButtonsCodeAndLogOneLine) {
  for (const Preset& preset : kPresets) {
    for (const std::int32_t channels : {4, 16}) {
      SCOPED_TRACE(std::string(preset.name) + " with " + std::to_string(channels));
      ScriptedLibrary library;
      RecordingWindow window;
      window.log = {"earlier line"};
      const BoardSelection boards{0, 3, channels};

      preset.handler(boards, library, window);

      ASSERT_EQ(library.dacCalls.size(), 1u);
      const auto& call = library.dacCalls[0];
      EXPECT_EQ(call.device, 3u);
      EXPECT_EQ(call.count, static_cast<std::uint32_t>(channels));
      for (std::uint16_t k = 0; k < call.count; ++k) {
        EXPECT_EQ(call.entries[k].channel, k);
        EXPECT_EQ(call.entries[k].code, preset.code);
      }
      EXPECT_EQ(window.log, (std::vector<std::string>{"earlier line", "DACMultiDirect: OK"}));
      EXPECT_EQ(window.pumps, 0);
    }
  }
}

TEST(DacPresets, ReportAFailingStatusAndNothingElse) {
  for (const Preset& preset : kPresets) {
    SCOPED_TRACE(preset.name);
    ScriptedLibrary library;
    library.dacStatus = 0xFFFFFFF0u;
    RecordingWindow window;
    const BoardSelection boards{0, 1, 8};
    preset.handler(boards, library, window);
    preset.handler(boards, library, window);
    EXPECT_EQ(library.dacCalls.size(), 2u);
    EXPECT_EQ(window.log, (std::vector<std::string>{"DACMultiDirect: Error 4294967280",
                                                    "DACMultiDirect: Error 4294967280"}));
  }
}

}  // namespace
}  // namespace quorin
