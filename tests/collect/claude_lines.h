#pragma once
// Builders of Claude Code transcript lines for tests.

#include <string>

#include <fmt/format.h>

namespace testing_support {

struct ClaudeLine {
  std::string messageID = "msg_1";
  std::string requestID = "req_1";
  std::string timestamp = "2025-01-02T03:04:05.120Z";
  std::string model = "claude-sonnet";
  std::string usage = R"("input_tokens":10,"cache_creation_input_tokens":20,"cache_read_input_tokens":30,"output_tokens":40)";

  std::string text() const {
    std::string ids;
    std::string message = "{";
    if (!messageID.empty()) message += fmt::format(R"("id":"{}",)", messageID);
    if (!model.empty()) message += fmt::format(R"("model":"{}",)", model);
    message += fmt::format(R"("usage":{{{}}}}})", usage);
    if (!requestID.empty()) ids = fmt::format(R"("requestId":"{}",)", requestID);
    return fmt::format(R"({{"type":"assistant",{}"timestamp":"{}","message":{}}})", ids, timestamp, message) + "\n";
  }
};

inline std::string output(int n) {
  return fmt::format(R"("input_tokens":0,"output_tokens":{})", n);
}

}  // namespace testing_support
