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

// The figures of one usage object as Codex writes them since it states both
// the running total and the last call's own usage.
struct CodexFigures {
  int64_t input = 0, cached = 0, output = 0, reasoning = 0;
  std::string json() const {
    return fmt::format(
        R"({{"input_tokens":{},"cached_input_tokens":{},"output_tokens":{},"reasoning_output_tokens":{},"total_tokens":{}}})",
        input, cached, output, reasoning, input + output);
  }
};

// A report that states both, as recent Codex versions write every report.
inline std::string codexCall(const std::string& time, const CodexFigures& total, const CodexFigures& last) {
  return fmt::format(
             R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"token_count","info":{{"total_token_usage":{},"last_token_usage":{},"model_context_window":272000}},"rate_limits":null}}}})",
             time, total.json(), last.json()) +
         "\n";
}

inline std::string codexEvent(const std::string& time, const std::string& type) {
  return fmt::format(R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"{}"}}}})", time, type) + "\n";
}

inline std::string codexMeta(const std::string& id, const std::string& forkedFrom = "",
                             const std::string& time = "2025-01-02T10:05:00Z", const std::string& extra = "") {
  std::string fork = forkedFrom.empty() ? "" : fmt::format(R"("forked_from_id":"{}",)", forkedFrom);
  return fmt::format(R"({{"type":"session_meta","payload":{{"id":"{}",{}{}"timestamp":"{}"}}}})", id, fork, extra,
                     time) +
         "\n";
}

inline std::string codexTurnContext(const std::string& model) {
  return fmt::format(R"({{"type":"turn_context","payload":{{"model":"{}"}}}})", model) + "\n";
}

}  // namespace testing_support
