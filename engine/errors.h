// Errors that end a handler and reach the operator as a message box with their
// text. Each class stands for one kind the operator (and the tests) can tell apart.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace quorin {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text that does not convert to a number.
class ConvertError : public Error {
 public:
  using Error::Error;
};

// Floating-point division by zero: a calibration line whose two readings agree.
class DivideByZeroError : public Error {
 public:
  using Error::Error;
};

// Floating-point overflow or an invalid operation (infinity, not-a-number) in
// the run's arithmetic.
class ArithmeticError : public Error {
 public:
  using Error::Error;
};

// A device call that a calibration depends on failed, so nothing the run
// measured can be trusted; or an upload failed, so a channel did not get its
// table.
class DeviceError : public Error {
 public:
  using Error::Error;
};

// Readings that no working channel gives: the reference saturated, or the
// output moved far more or less than the two codes ask for.
class ReadingsError : public Error {
 public:
  using Error::Error;
};

// A file that cannot be created or fully written. The message is the
// program's own text, which the window shows as it is; reason() is the
// system's account of the failure ("Permission denied", "No space left on
// device"), empty when the system gave none, for a front end to print beside it.
class FileError : public Error {
 public:
  explicit FileError(const std::string& message, std::string reason = {}, std::string file = {})
      : Error(message), reason_(std::move(reason)), file_(std::move(file)) {}
  const std::string& reason() const noexcept { return reason_; }
  // The file, where the message does not name it ("Stream write error").
  const std::string& file() const noexcept { return file_; }

 private:
  std::string reason_;
  std::string file_;
};

// Another calibration holds the working folder (see WorkingFolderLock).
class FolderInUseError : public FileError {
 public:
  using FileError::FileError;
};

// Another calibration holds a board of the run (see BoardLock).
class BoardInUseError : public Error {
 public:
  using Error::Error;
};

// The stored settings cannot be written.
class SettingsError : public Error {
 public:
  using Error::Error;
};

// The device library cannot be loaded or lacks a function.
class DeviceLibraryLoadError : public Error {
 public:
  using Error::Error;
};

}  // namespace quorin
