#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace base {

Error Error::fromErrno(int errnum, std::string_view op, std::string_view path) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  Error error(fmt::format("{} {}: {}", op, path, reason));
  error.m_errnum = errnum;
  return error;
}

Error Error::withCode(std::string message, int code) {
  Error error(std::move(message));
  error.m_code = code;
  return error;
}

int Error::code() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->m_code != 0) return e->m_code;
  }
  return 0;
}

bool Error::isNotFound() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->m_errnum == ENOENT) return true;
  }
  return false;
}

Error wrapError(std::string_view context, Error cause) {
  Error wrapped(fmt::format("{}: {}", context, cause.message()));
  wrapped.m_cause = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

}  // namespace base
