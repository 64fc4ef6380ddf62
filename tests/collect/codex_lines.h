#pragma once
// Builders of Codex session lines for tests.

#include <string>

#include <fmt/format.h>

namespace testing_support {

inline std::string codexUsage(int64_t input, int64_t cached, int64_t output) {
  return fmt::format(R"({{"input_tokens":{},"cached_input_tokens":{},"output_tokens":{}}})", input, cached,
                     output);
}

// A token report; style is "total_token_usage" or "last_token_usage".
inline std::string codexReport(const std::string& time, const std::string& style, const std::string& usage,
                               const std::string& infoExtra = "") {
  return fmt::format(
             R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"token_count","info":{{{}"{}":{}}}}}}})",
             time, infoExtra, style, usage) +
         "\n";
}

inline std::string codexTotal(const std::string& time, int64_t input, int64_t cached = 0, int64_t output = 0) {
  return codexReport(time, "total_token_usage", codexUsage(input, cached, output));
}

inline std::string codexTurn(const std::string& time, int64_t input, int64_t cached = 0, int64_t output = 0) {
  return codexReport(time, "last_token_usage", codexUsage(input, cached, output));
}

inline std::string codexMeta(const std::string& id, const std::string& forkedFrom = "",
                             const std::string& time = "2025-01-02T10:05:00Z") {
  std::string fork = forkedFrom.empty() ? "" : fmt::format(R"("forked_from_id":"{}",)", forkedFrom);
  return fmt::format(R"({{"type":"session_meta","payload":{{"id":"{}",{}"timestamp":"{}"}}}})", id, fork, time) +
         "\n";
}

inline std::string codexTurnContext(const std::string& model) {
  return fmt::format(R"({{"type":"turn_context","payload":{{"model":"{}"}}}})", model) + "\n";
}

}  // namespace testing_support
