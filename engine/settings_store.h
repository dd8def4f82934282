// The program's one stored setting lives in a small store of 32-bit values:
// the current user's registry on Windows, a typed file elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorin {

// The registry key of the program, under the current user.
inline constexpr const char* kSettingsKey = "Software\\Krelvo\\Quorin\\";
inline constexpr const char* kInterChannelDelayName = "InterChannelDelay";

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored 32-bit value `name`; 0 when the store, the value or its type is
  // missing or cannot be read. Creates nothing.
  virtual std::int32_t readInt32(const std::string& name) const = 0;
  // Stores `value` under `name`. Throws SettingsError "Failed to set data for
  // 'name'" when the value cannot be written; when the store itself cannot be
  // opened or created, nothing is written and nothing is reported.
  virtual void writeInt32(const std::string& name, std::int32_t value) = 0;
  // The stored text `name` (UTF-8); none when the store, the value or its
  // type is missing or cannot be read. Creates nothing.
  virtual std::optional<std::string> readText(const std::string& name) const = 0;
  // Stores `text` under `name`, as writeInt32 does. A text with a line break
  // or a NUL cannot be stored (SettingsError), and an empty one is stored
  // as it is.
  virtual void writeText(const std::string& name, const std::string& text) = 0;
  // Why the last read found the store there but could not read it, or not all
  // of it, in UTF-8, one line for each thing to say, for the operator to be
  // told once; empty when there is nothing to say (a store that is simply
  // missing is the first start, not a fault). Taking the note clears it.
  virtual std::string takeReadNote() { return {}; }
};

// For tests: values of any kind; a value stored as text reads as 0.
class MemorySettingsStore final : public SettingsStore {
 public:
  std::map<std::string, std::int32_t> numbers;
  std::map<std::string, std::string> texts;
  bool failWrites = false;

  std::int32_t readInt32(const std::string& name) const override;
  void writeInt32(const std::string& name, std::int32_t value) override;
  std::optional<std::string> readText(const std::string& name) const override;
  void writeText(const std::string& name, const std::string& text) override;
};

// The largest settings file that is read. The program writes a line or two;
// anything much larger was not written by it.
inline constexpr std::size_t kMaxSettingsFileBytes = 4096;

// A text file of lines "name=type:value", each ended by a line feed. The type
// of a 32-bit number is "dword" and its value is eight hexadecimal digits, as
// in a registry export ("InterChannelDelay=dword:000004e2"); the type of a
// text is "sz" and its value the text itself, UTF-8, up to the line's end
// ("RecordFolder=sz:/srv/records"). Edited by hand, a
// value may have one to eight digits in either case ("dword:4E2"), lines may
// end in CR LF and the last one may have no line feed. A line of any other
// type, or any other shape, reads as 0, and takeReadNote() names it (empty
// lines aside). A write replaces the file whole
// through a temporary file, so the file on disk is always either the old or
// the new one.
//
// The file is read only when it is a regular file (a link to one is followed)
// of at most kMaxSettingsFileBytes; anything else, a FIFO, a device, a
// directory or a larger file, is never waited on nor read past that size: every
// value reads as 0 and takeReadNote() says why.
class FileSettingsStore final : public SettingsStore {
 public:
  explicit FileSettingsStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  std::int32_t readInt32(const std::string& name) const override;
  void writeInt32(const std::string& name, std::int32_t value) override;
  std::optional<std::string> readText(const std::string& name) const override;
  void writeText(const std::string& name, const std::string& text) override;
  std::string takeReadNote() override;

 private:
  // Puts `line` in place of the line of `name`, or after the last one.
  void writeLine(const std::string& name, const std::string& line);

  std::filesystem::path file_;
  mutable std::string readNote_;
};

// Where the settings file lives: $XDG_CONFIG_HOME/quorin/settings, with
// ~/.config in place of an unset or relative XDG_CONFIG_HOME. Empty when
// neither that nor HOME is known.
std::filesystem::path defaultSettingsFile();

// The store of this platform for the current user.
std::unique_ptr<SettingsStore> openUserSettingsStore();

}  // namespace quorin
