#include "engine/settings_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <span>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/errors.h"
#include "engine/number_formats.h"
#include "engine/pending_file.h"
#include "engine/working_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorin {

namespace {

SettingsError writeFailure(const std::string& name) {
  return SettingsError("Failed to set data for '" + name + "'");
}

constexpr std::string_view kDwordPrefix = "dword:";
constexpr std::string_view kTextPrefix = "sz:";
// A registry export writes eight digits; a hand edit may write fewer ("4e2").
constexpr std::size_t kDwordDigits = 8;

// The value of "name=dword:X" with one to eight hexadecimal digits, or
// nothing for any other line.
std::optional<std::uint32_t> parseDword(std::string_view line, std::string_view name) {
  if (line.substr(0, name.size()) != name || line.substr(name.size(), 1) != "=") {
    return std::nullopt;
  }
  std::string_view rest = line.substr(name.size() + 1);
  if (rest.substr(0, kDwordPrefix.size()) != kDwordPrefix) return std::nullopt;
  const std::string_view digits = rest.substr(kDwordPrefix.size());
  if (digits.empty() || digits.size() > kDwordDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    const std::optional<unsigned> digit = HexDigitValue(c, HexDigits::EitherCase);
    if (!digit) return std::nullopt;
    value = value << 4 | *digit;
  }
  return value;
}

// A text fits one line of the file, and a registry string ends at its first NUL.
bool storableText(std::string_view text) {
  return text.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

bool namesLine(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line.substr(0, name.size()) == name &&
         line[name.size()] == '=';
}

// Whether a line has the shape of a stored value, "name=type:value": a name
// without spaces or control characters, and a type of small letters. What
// the value of another name holds is that value's own affair.
bool hasValueShape(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  for (const char c : line.substr(0, equals)) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return false;
  }
  const std::size_t colon = line.find(':', equals + 1);
  if (colon == std::string_view::npos || colon == equals + 1) return false;
  for (const char c : line.substr(equals + 1, colon - equals - 1)) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

// A line as a note shows it: control characters and bytes beyond ASCII as
// \xNN, and no longer than fits a line of the log.
std::string shownLine(std::string_view line) {
  constexpr std::size_t kShownBytes = 60;
  std::string shown;
  for (const char c : line.substr(0, kShownBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  if (line.size() > kShownBytes) shown += "...";
  return shown;
}

// The settings file's text, or why a file that is there was not read.
struct SettingsText {
  std::optional<std::string> text;
  std::string problem;
};

SettingsText notRead(std::string problem) {
  return {std::nullopt, std::move(problem)};
}

std::string tooLarge() {
  return "is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes";
}

// Never blocks: the type is checked before the file is opened (so a FIFO is
// not opened at all) and again on what was opened, which is opened without
// waiting; and never reads past the limit, whatever the file claims.
SettingsText readSettingsText(const std::filesystem::path& file) {
  if (file.empty()) return {};
  constexpr const char* kNotRegular = "is not a regular file";
#ifdef _WIN32
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  if (!std::filesystem::exists(status)) return {};
  if (!std::filesystem::is_regular_file(status)) return notRead(kNotRegular);
  const auto size = std::filesystem::file_size(file, error);
  if (error) return notRead("cannot be read (" + error.message() + ")");
  if (size > kMaxSettingsFileBytes) return notRead(tooLarge());
  std::ifstream in(file, std::ios::binary);
  if (!in) return notRead("cannot be opened");
  std::string text(kMaxSettingsFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return notRead("cannot be read");
  text.resize(static_cast<std::size_t>(in.gcount()));
#else
  const auto failed = [](int error) {
    return notRead("cannot be read (" + std::generic_category().message(error) + ")");
  };
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return failed(errno);
  }
  if (!S_ISREG(status.st_mode)) return notRead(kNotRegular);
  if (static_cast<std::uintmax_t>(status.st_size) > kMaxSettingsFileBytes) {
    return notRead(tooLarge());
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? SettingsText{} : failed(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &status) != 0) return failed(errno);
  if (!S_ISREG(status.st_mode)) return notRead(kNotRegular);
  std::string text(kMaxSettingsFileBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
#endif
  if (text.size() > kMaxSettingsFileBytes) return notRead(tooLarge());
  return {std::move(text), {}};
}

// The path for a message in UTF-8 (on POSIX its bytes as they are).
std::string utf8Name(const std::filesystem::path& file) {
#ifdef _WIN32
  const std::u8string name = file.u8string();
  return std::string(name.begin(), name.end());
#else
  return file.string();
#endif
}

// The lines of a text, each ended by a line feed, a carriage return before
// it dropped (a file edited on Windows), and a last line without one taken
// as it is (a file edited by hand). The program's own writes are whole, so
// an unended line is no write cut short.
std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::string dwordLine(const std::string& name, std::int32_t value) {
  char digits[kDwordDigits + 1];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value));
  return name + "=" + std::string(kDwordPrefix) + digits;
}

// Puts `text` in place of `file` whole and on the disk, as the registry keeps
// a value. False, with `file` untouched, on any failure.
bool replaceFile(const std::filesystem::path& file, const std::string& text) {
  try {
    PendingFile pending(file, PendingFile::Options{.ownerOnly = true, .flushToDisk = true});
    pending.commit(text);
    return true;
  } catch (const FileError&) {
    return false;
  }
}

// What a window killed while storing a value left beside the file: its
// temporaries whose process no longer exists.
void removeStaleTemporaries(const std::filesystem::path& file) {
  if (file.empty()) return;
  const std::string name = file.filename().string();
  removeStaleTemporaryFiles(file.parent_path(), std::span(&name, 1));
}

}  // namespace

std::int32_t MemorySettingsStore::readInt32(const std::string& name) const {
  const auto it = numbers.find(name);
  return it == numbers.end() ? 0 : it->second;
}

void MemorySettingsStore::writeInt32(const std::string& name, std::int32_t value) {
  if (failWrites) throw writeFailure(name);
  texts.erase(name);
  numbers[name] = value;
}

std::optional<std::string> MemorySettingsStore::readText(const std::string& name) const {
  const auto it = texts.find(name);
  if (it == texts.end()) return std::nullopt;
  return it->second;
}

void MemorySettingsStore::writeText(const std::string& name, const std::string& text) {
  if (failWrites || !storableText(text)) throw writeFailure(name);
  numbers.erase(name);
  texts[name] = text;
}

FileSettingsStore::FileSettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

std::int32_t FileSettingsStore::readInt32(const std::string& name) const {
  removeStaleTemporaries(file_);
  // Each read says what it found: the notes of several reads are the same.
  readNote_.clear();
  const SettingsText read = readSettingsText(file_);
  if (!read.problem.empty()) {
    readNote_ = "The stored settings were not read: " + utf8Name(file_) + " " + read.problem + ".";
  }
  if (!read.text) return 0;
  // Every line that cannot be read is named once, the first few in full: a
  // value that reads as 0 without a word would look like the setting itself.
  constexpr std::size_t kNamedLines = 3;
  std::optional<std::uint32_t> value;
  bool found = false;
  std::vector<std::string> notes;
  std::size_t unread = 0;
  const std::vector<std::string> lines = textLines(*read.text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    bool readable = hasValueShape(line);
    if (!found && namesLine(line, name)) {
      found = true;
      value = parseDword(line, name);
      readable = value.has_value();
    }
    if (readable) continue;
    if (++unread <= kNamedLines) {
      notes.push_back("The stored settings line " + std::to_string(i + 1) + " in " +
                      utf8Name(file_) + " cannot be read and counts as no value: \"" +
                      shownLine(line) + "\".");
    }
  }
  if (unread > kNamedLines) {
    notes.push_back("The stored settings in " + utf8Name(file_) + " have " +
                    std::to_string(unread - kNamedLines) + " more lines that cannot be read.");
  }
  for (const std::string& note : notes) readNote_ += (readNote_.empty() ? "" : "\n") + note;
  return static_cast<std::int32_t>(value.value_or(0));
}

void FileSettingsStore::writeInt32(const std::string& name, std::int32_t value) {
  writeLine(name, dwordLine(name, value));
}

std::optional<std::string> FileSettingsStore::readText(const std::string& name) const {
  const SettingsText read = readSettingsText(file_);
  if (!read.text) return std::nullopt;
  for (const std::string& line : textLines(*read.text)) {
    if (!namesLine(line, name)) continue;
    const std::string_view value = std::string_view(line).substr(name.size() + 1);
    if (value.substr(0, kTextPrefix.size()) != kTextPrefix) return std::nullopt;
    return std::string(value.substr(kTextPrefix.size()));
  }
  return std::nullopt;
}

void FileSettingsStore::writeText(const std::string& name, const std::string& text) {
  if (!storableText(text)) throw writeFailure(name);
  writeLine(name, name + "=" + std::string(kTextPrefix) + text);
}

void FileSettingsStore::writeLine(const std::string& name, const std::string& newLine) {
  // The folder plays the part of the registry key: when it can neither be
  // found nor made, the value is not stored, as with a key that cannot be opened.
  std::error_code error;
  if (file_.empty()) return;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error || !std::filesystem::is_directory(file_.parent_path(), error)) return;

  removeStaleTemporaries(file_);
  // What cannot be read is replaced: the operator asked for this value to be kept.
  const SettingsText read = readSettingsText(file_);
  std::vector<std::string> lines = read.text ? textLines(*read.text) : std::vector<std::string>{};
  bool replaced = false;
  for (std::string& line : lines) {
    if (namesLine(line, name)) {
      line = newLine;
      replaced = true;
      break;
    }
  }
  if (!replaced) lines.push_back(newLine);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (!replaceFile(file_, text)) throw writeFailure(name);
}

std::string FileSettingsStore::takeReadNote() {
  return std::exchange(readNote_, std::string());
}

std::filesystem::path defaultSettingsFile() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / "quorin" / "settings";
}

#ifdef _WIN32
namespace {

// The registry of the current user, with the semantics of a 32-bit REG_DWORD.
class RegistrySettingsStore final : public SettingsStore {
 public:
  std::int32_t readInt32(const std::string& name) const override {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath().c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
      return 0;
    }
    const KeyCloser closer{key};
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG status =
        RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return 0;
    return static_cast<std::int32_t>(value);
  }

  void writeInt32(const std::string& name, std::int32_t value) override {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return;  // no key, nothing stored: the value holds until the program ends
    }
    const KeyCloser closer{key};
    const DWORD data = static_cast<DWORD>(value);
    if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                       sizeof data) != ERROR_SUCCESS) {
      throw writeFailure(name);
    }
  }

  // A REG_SZ, kept in UTF-16 as the registry's own tools show it.
  std::optional<std::string> readText(const std::string& name) const override {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath().c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    const KeyCloser closer{key};
    const std::wstring wideName = wide(name);
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, wideName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
      return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, wideName.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
      return std::nullopt;
    }
    value.resize(std::wcslen(value.c_str()));  // the stored NUL, or none
    return narrow(value);
  }

  void writeText(const std::string& name, const std::string& text) override {
    if (!storableText(text)) throw writeFailure(name);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      return;
    }
    const KeyCloser closer{key};
    const std::wstring value = wide(text);
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    if (RegSetValueExW(key, wide(name).c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()), bytes) != ERROR_SUCCESS) {
      throw writeFailure(name);
    }
  }

 private:
  static std::wstring wide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    if (size > 0) {
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    }
    return out;
  }
  static std::string narrow(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0) {
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    }
    return out;
  }
  struct KeyCloser {
    HKEY key;
    ~KeyCloser() { RegCloseKey(key); }
  };
  // The registry functions take the path without its closing backslash.
  static std::string keyPath() {
    std::string path = kSettingsKey;
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
  }
};

}  // namespace

std::unique_ptr<SettingsStore> openUserSettingsStore() {
  return std::make_unique<RegistrySettingsStore>();
}
#else
std::unique_ptr<SettingsStore> openUserSettingsStore() {
  return std::make_unique<FileSettingsStore>(defaultSettingsFile());
}
#endif

}  // namespace quorin
