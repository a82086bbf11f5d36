#pragma once
// The library's one error form: a kind and a message text. Operating-system
// errors keep their system code. Errors pass upward unchanged; callers outside
// the library show only the message.
#include <cerrno>
#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace pellix {

enum class ErrorKind {
  InvalidInput,
  InvalidData,
  Unsupported,
  NotFound,
  UnexpectedEof,
  Other,
  Os,  // an operating-system error; `code` holds the system's value
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;
  std::error_code code{};  // set for ErrorKind::Os

  static Error invalid_input(std::string m) { return {ErrorKind::InvalidInput, std::move(m), {}}; }
  static Error invalid_data(std::string m) { return {ErrorKind::InvalidData, std::move(m), {}}; }
  static Error unsupported(std::string m) { return {ErrorKind::Unsupported, std::move(m), {}}; }
  static Error not_found(std::string m) { return {ErrorKind::NotFound, std::move(m), {}}; }
  static Error other(std::string m) { return {ErrorKind::Other, std::move(m), {}}; }
  // The system's error with its own text ("No such file or directory").
  static Error os(std::error_code ec) { return {ErrorKind::Os, ec.message(), ec}; }
  static Error os_errno(int e) { return os(std::error_code(e, std::generic_category())); }
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

}  // namespace pellix
