#pragma once
// Error values that carry a message and the cause they wrap.
//
//   Result<Store> opened = open(path);
//   if (!opened) return std::unexpected(wrapError("open store", opened.error()));
//
// Each layer adds one phrase of context; the cause stays inspectable, so a
// missing file is still recognisable through any number of wrappings.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : m_message(std::move(message)) {}

  // A system call failure in the "op path: reason" form, keeping errno.
  static Error fromErrno(int errnum, std::string_view op, std::string_view path);

  // An error of a library that numbers its failures (SQLite's result codes).
  static Error withCode(std::string message, int code);

  const std::string& message() const { return m_message; }
  const Error* cause() const { return m_cause.get(); }
  int errnum() const { return m_errnum; }
  // The library's code of this error or of the first error it wraps that
  // has one; 0 when none has.
  int code() const;

  // True when this error or any error it wraps is a "no such file" failure.
  bool isNotFound() const;

  friend Error wrapError(std::string_view context, Error cause);

 private:
  std::string m_message;
  int m_errnum = 0;
  int m_code = 0;
  std::shared_ptr<const Error> m_cause;
};

// "context: cause message", with the cause kept.
Error wrapError(std::string_view context, Error cause);

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

inline std::unexpected<Error> wrapFail(std::string_view context, Error cause) {
  return std::unexpected(wrapError(context, std::move(cause)));
}

template <typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return fail(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace base
