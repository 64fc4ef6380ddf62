// Writes a deterministic, realistic data set of the three assistants and the
// per-day, per-provider totals that collecting it must give, computed here
// from what was written (not by tallyglow's code).
//
//   tallyglow-bench-generate --out DIR --seed 7 --claude-mb 150 --codex-mb 80 \
//       --opencode-mb 20 --days 60
//
// DIR/claude/projects, DIR/codex/{sessions,archived_sessions},
// DIR/opencode/opencode.db and DIR/expected.txt (the `report daily` table,
// days in UTC).

#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Totals {
  int64_t input = 0, cacheRead = 0, cacheWrite = 0, output = 0, total = 0;
};

struct Options {
  fs::path out;
  uint64_t seed = 1;
  double claudeMB = 10, codexMB = 5, opencodeMB = 2;
  int days = 30;
  // "tidy": the first shape. "real": shaped like real Claude Code 2.1
  // transcripts (see realClaudeFile).
  std::string shape = "tidy";
  // Above zero: one Claude transcript with this many replies, nothing else.
  int64_t singleFileEvents = 0;
};

class Generator {
 public:
  explicit Generator(const Options& o) : m_o(o), m_rng(o.seed) {
    m_today = std::time(nullptr) / 86400 * 86400;
  }

  void run() {
    if (m_o.singleFileEvents > 0) {
      fs::create_directories(m_o.out / "claude/projects/-home-dev-long");
      singleFile(m_o.out / "claude/projects/-home-dev-long/long-session.jsonl");
      fs::create_directories(m_o.out / "codex/sessions");
      fs::create_directories(m_o.out / "opencode");
      writeExpected();
      return;
    }
    claude();
    codex();
    opencode();
    writeExpected();
  }

 private:
  // ---- helpers -------------------------------------------------------------
  int64_t uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(m_rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(m_rng); }

  std::string uuid() {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08" PRIx64 "-%04" PRIx64 "-4%03" PRIx64 "-a%03" PRIx64 "-%012" PRIx64,
                  uniform(0, 0xffffffff), uniform(0, 0xffff), uniform(0, 0xfff), uniform(0, 0xfff),
                  uniform(0, 0xffffffffffff));
    return buffer;
  }

  static std::string iso(int64_t ms) {
    const std::time_t seconds = ms / 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buffer;
  }

  static std::string day(int64_t ms) { return iso(ms).substr(0, 10); }

  // A random moment on one of the last `days` days, leaving room for a session.
  int64_t sessionStart() {
    const int64_t dayStart = (m_today - 86400 * uniform(0, m_o.days - 1)) * 1000;
    return dayStart + uniform(0, 20 * 3600) * 1000;
  }

  // Text with the characters JSON must escape and some that it may; one text
  // in eight carries terminal colour escapes, one in fifty names the assistant.
  std::string prose(size_t bytes) {
    static const char* words[] = {"the", "function", "returns", "a", "value", "\\\"quoted\\\"", "line\\nbreak",
                                  "tab\\t", "naïve", "日本語", "path/to/file.cpp", "{", "}", "99", "user",
                                  "\\u001b[31mred\\u001b[0m", "assistant"};
    const int64_t last = chance(0.02) ? 16 : chance(0.125) ? 15 : 14;
    std::string text;
    while (text.size() < bytes) {
      text += words[uniform(0, last)];
      text += ' ';
    }
    return text;
  }

  void add(const std::string& provider, int64_t ms, Totals t) {
    Totals& sum = m_expected[{day(ms), provider}];
    sum.input += t.input, sum.cacheRead += t.cacheRead, sum.cacheWrite += t.cacheWrite, sum.output += t.output;
    sum.total += t.total;
  }

  // ---- Claude Code -----------------------------------------------------------
  void claude() {
    const double target = m_o.claudeMB * 1e6;
    double written = 0;
    int project = 0;
    while (written < target) {
      const fs::path dir = m_o.out / "claude/projects" / ("-home-dev-project-" + std::to_string(project++ % 40));
      fs::create_directories(dir);
      const std::string session = uuid();
      if (m_o.shape == "real") {
        written += realClaudeFile(dir, session);
        continue;
      }
      written += claudeFile(dir / (session + ".jsonl"));
      if (chance(0.3)) {
        fs::create_directories(dir / session / "subagents");
        written += claudeFile(dir / session / "subagents" / ("agent-" + uuid().substr(0, 8) + ".jsonl"));
      }
    }
  }

  size_t claudeFile(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    int64_t ms = sessionStart();
    const std::string model = chance(0.5) ? "claude-sonnet-4-5" : "claude-opus-4-1";
    size_t bytes = 0;
    std::string lastLine;
    const auto put = [&](const std::string& line) {
      out << line << '\n';
      bytes += line.size() + 1;
      lastLine = line;
    };
    if (chance(0.2)) put(R"({"type":"summary","summary":"Refactor the parser","leafUuid":")" + uuid() + "\"}");
    // A continued session starts with copies of the earlier session's
    // replies, which count once (already in the expected totals).
    std::vector<std::string> replies;
    if (!m_lastReplies.empty() && chance(0.15)) {
      for (const std::string& line : m_lastReplies) put(line);
    }
    const int exchanges = int(uniform(5, 60));
    for (int i = 0; i < exchanges; ++i) {
      ms += uniform(2, 90) * 1000;
      const size_t size = chance(0.15) ? size_t(uniform(20'000, 300'000)) : size_t(uniform(200, 4'000));
      const bool toolResult = chance(0.5);
      put(R"({"parentUuid":")" + uuid() + R"(","type":"user","timestamp":")" + iso(ms) +
          R"(","message":{"role":"user","content":)" +
          (toolResult ? R"([{"type":"tool_result","tool_use_id":"toolu_1","content":")" + prose(size) + "\"}]"
                      : "\"" + prose(size) + "\"") +
          "}}");
      Totals t{uniform(1, 3000), uniform(0, 60000), uniform(0, 9000), uniform(1, 4000), 0};
      const std::string messageID = "msg_" + uuid().substr(0, 12);
      const std::string requestID = "req_" + uuid().substr(0, 12);
      const bool keyed = !chance(0.1);
      // Streaming writes the same reply several times; only the last counts.
      const int copies = keyed ? int(uniform(1, 3)) : 1;
      for (int c = 0; c < copies; ++c) {
        ms += uniform(1, 5) * 1000 + uniform(1, 999);
        const int64_t output = c + 1 == copies ? t.output : uniform(1, t.output);
        const std::string ids = keyed ? R"("requestId":")" + requestID + "\"," : "";
        put(R"({"parentUuid":")" + uuid() + R"(","type":"assistant",)" + ids + R"("timestamp":")" + iso(ms) +
            R"(","message":{"id":")" + messageID + R"(","type":"message","role":"assistant","model":")" + model +
            R"(","content":[{"type":"text","text":")" + prose(size_t(uniform(50, 2000))) +
            R"("}],"usage":{"input_tokens":)" + std::to_string(t.input) +
            ",\"cache_creation_input_tokens\":" + std::to_string(t.cacheWrite) +
            ",\"cache_read_input_tokens\":" + std::to_string(t.cacheRead) +
            ",\"output_tokens\":" + std::to_string(output) + R"(,"service_tier":"standard"}}})");
        if (c + 1 == copies) {
          t.total = t.input + t.cacheRead + t.cacheWrite + t.output;
          add("claude", ms, t);
          if (keyed) replies.push_back(lastLine);
        }
      }
      if (chance(0.05)) {  // a sub-agent's reply, recorded only nested in a progress line
        ms += 1000;
        const Totals sub{uniform(1, 500), uniform(0, 9000), 0, uniform(1, 900),
                         0};
        put(R"({"type":"progress","timestamp":")" + iso(ms) + R"(","data":{"type":"agent_progress","message":{"type":"assistant","timestamp":")" +
            iso(ms) + R"(","requestId":"req_)" + uuid().substr(0, 12) + R"(","message":{"id":"msg_)" + uuid().substr(0, 12) +
            R"(","model":"claude-haiku-4-5","content":[{"type":"tool_use","name":"Read","input":{"file_path":"/a/b"}}],"usage":{"input_tokens":)" +
            std::to_string(sub.input) + ",\"cache_read_input_tokens\":" + std::to_string(sub.cacheRead) +
            ",\"output_tokens\":" + std::to_string(sub.output) + "}}}}}");
        add("claude", ms, Totals{sub.input, sub.cacheRead, 0, sub.output, sub.input + sub.cacheRead + sub.output});
      }
      if (chance(0.05)) {  // a reply with no usage: no event
        ms += 1000;
        put(R"({"type":"assistant","timestamp":")" + iso(ms) +
            R"(","message":{"id":"msg_zero","model":"x","usage":{"input_tokens":0,"output_tokens":0}}})");
      }
    }
    m_lastReplies = std::move(replies);
    return bytes;
  }

  // Tool output as real transcripts hold it: code and logs with the words the
  // line filter looks for, \u escapes (some spelling those words) and
  // non-ASCII text.
  std::string toolOutput(size_t bytes) {
    static const char* pieces[] = {"{\\\"type\\\":\\\"assistant\\\"}", "\\u0061ssistant", "progress", "token_count",
                                   "\\u00e9t\\u00e9 ", "  return x;\\n", "Fehler: Datei nicht gefunden ",
                                   "検索結果 ", "\\t", "src/main.rs:42:7 ", "message ", "usage ", "😀 "};
    std::string text;
    while (text.size() < bytes) text += pieces[uniform(0, 12)];
    return text;
  }

  std::string usageObject(const Totals& t) {
    return R"({"input_tokens":)" + std::to_string(t.input) + ",\"cache_creation_input_tokens\":" +
           std::to_string(t.cacheWrite) + ",\"cache_read_input_tokens\":" + std::to_string(t.cacheRead) +
           ",\"output_tokens\":" + std::to_string(t.output) + R"(,"service_tier":"standard"})";
  }

  // An assistant reply as Claude Code 2.1 writes it: the message object first
  // (with long content and tool input), the type after it.
  std::string realReply(int64_t ms, const std::string& messageID, const std::string& requestID,
                        const std::string& model, const Totals& t, size_t contentBytes, bool final = false) {
    const std::string content = chance(0.5)
        ? R"([{"type":"text","text":")" + prose(contentBytes) + "\"}]"
        : R"([{"type":"tool_use","id":"toolu_)" + uuid().substr(0, 8) +
              R"(","name":"Edit","input":{"file_path":"/home/dev/app/src/lib.rs","old_string":")" + prose(contentBytes / 2) +
              R"(","new_string":")" + toolOutput(contentBytes / 2) + "\"}}]";
    return R"({"parentUuid":")" + uuid() + R"(","isSidechain":false,"userType":"external","cwd":"/home/dev/app","sessionId":")" +
           uuid() + R"(","version":"2.1.39","gitBranch":"main","message":{"id":")" + messageID +
           R"(","type":"message","role":"assistant","model":")" + model + R"(","content":)" + content +
           R"(,"stop_reason":)" + (final ? R"("end_turn")" : "null") + R"(,"usage":)" + usageObject(t) + "}," +
           (requestID.empty() ? std::string() : R"("requestId":")" + requestID + "\",") +
           R"("type":"assistant","uuid":")" + uuid() + R"(","timestamp":")" + iso(ms) + "\"}";
  }

  // A transcript shaped like real use: many short sessions and a few long
  // ones; two lines in three are replies or progress lines, progress lines
  // the most common type; sub-agent replies nested in progress lines, some
  // also in the sub-agent's own file (counted once, its final copy where the
  // progress line caught it mid-stream); user lines with tool results full
  // of any text. One session in ten went through Bedrock: no request ids,
  // and each reply a line per content block with the output growing to its
  // final figure on the last.
  size_t realClaudeFile(const fs::path& dir, const std::string& session) {
    std::ofstream out(dir / (session + ".jsonl"), std::ios::binary);
    std::ofstream agent;
    int64_t ms = sessionStart();
    const std::string model = chance(0.6) ? "claude-sonnet-4-5" : "claude-opus-4-1";
    const bool bedrock = chance(0.1);
    size_t bytes = 0;
    const auto put = [&](std::ofstream& to, const std::string& line) {
      to << line << '\n';
      bytes += line.size() + 1;
    };
    const int exchanges = chance(0.1) ? int(uniform(200, 600)) : int(uniform(3, 30));
    for (int i = 0; i < exchanges; ++i) {
      ms += uniform(2, 60) * 1000;
      const size_t size = chance(0.1) ? size_t(uniform(20'000, 150'000)) : size_t(uniform(100, 3'000));
      put(out, R"({"parentUuid":")" + uuid() + R"(","type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":")" +
                   toolOutput(size) + R"("}]},"uuid":")" + uuid() + R"(","timestamp":")" + iso(ms) + "\"}");
      Totals t{uniform(1, 3000), uniform(0, 90000), uniform(0, 9000), uniform(1, 4000), 0};
      const std::string messageID = (bedrock ? "msg_bdrk_" : "msg_") + uuid().substr(0, 12);
      const std::string requestID = bedrock ? "" : "req_" + uuid().substr(0, 12);
      // Streamed: the line with the largest output (the last) counts.
      const int copies = bedrock ? int(uniform(2, 5)) : int(uniform(1, 3));
      for (int c = 0; c < copies; ++c) {
        ms += uniform(1, 4) * 1000;
        Totals shown = t;
        if (c + 1 < copies) shown.output = bedrock ? std::min<int64_t>(3, t.output) : uniform(1, t.output);
        put(out, realReply(ms, messageID, requestID, model, shown, size_t(uniform(200, 12'000)), c + 1 == copies));
      }
      t.total = t.input + t.cacheRead + t.cacheWrite + t.output;
      add("claude", ms, t);
      // Progress lines: hooks and tools, and sub-agent replies nested in them.
      const int progress = int(uniform(1, 5));
      for (int p = 0; p < progress; ++p) {
        ms += 500;
        if (!chance(0.3)) {
          put(out, R"({"type":"progress","data":{"type":"hook_progress","hookEvent":"PostToolUse","command":"lint"},"timestamp":")" +
                       iso(ms) + R"(","uuid":")" + uuid() + "\"}");
          continue;
        }
        Totals sub{uniform(1, 800), uniform(0, 20000), uniform(0, 3000), uniform(1, 1500), 0};
        sub.total = sub.input + sub.cacheRead + sub.cacheWrite + sub.output;
        const std::string subID = "msg_" + uuid().substr(0, 12), subRequest = "req_" + uuid().substr(0, 12);
        const size_t subBytes = size_t(uniform(100, 4'000));
        const std::string reply = realReply(ms, subID, subRequest, "claude-haiku-4-5", sub, subBytes, true);
        const bool ownFile = chance(0.5);
        // Where the sub-agent's own file holds the reply, the parent's copy
        // may be a snapshot taken while it streamed.
        Totals caught = sub;
        if (ownFile && sub.output > 1 && chance(0.5)) caught.output = uniform(1, sub.output - 1);
        const std::string copy =
            caught.output == sub.output ? reply : realReply(ms, subID, subRequest, "claude-haiku-4-5", caught, subBytes);
        put(out, R"({"type":"progress","data":{"type":"agent_progress","message":)" + copy + R"(},"timestamp":")" +
                     iso(ms) + R"(","uuid":")" + uuid() + "\"}");
        add("claude", ms, sub);
        if (ownFile) {  // the sub-agent's own file holds the same reply
          if (!agent.is_open()) {
            fs::create_directories(dir / session / "subagents");
            agent.open(dir / session / "subagents" / ("agent-" + uuid().substr(0, 8) + ".jsonl"), std::ios::binary);
          }
          put(agent, reply);
        }
      }
    }
    return bytes;
  }

  // One long transcript with over a million replies, for memory.
  void singleFile(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    int64_t ms = (m_today - 86400 * (m_o.days - 1)) * 1000;
    const int64_t step = std::max<int64_t>(1, int64_t(m_o.days) * 86'400'000 / m_o.singleFileEvents);
    for (int64_t i = 0; i < m_o.singleFileEvents; ++i) {
      ms += step;
      Totals t{uniform(1, 3000), uniform(0, 60000), uniform(0, 9000), uniform(1, 4000), 0};
      t.total = t.input + t.cacheRead + t.cacheWrite + t.output;
      out << realReply(ms, "msg_" + std::to_string(i), "req_" + std::to_string(i), "claude-sonnet-4-5", t, 40) << '\n';
      add("claude", ms, t);
    }
  }

  // ---- Codex -----------------------------------------------------------------
  struct CodexSession {
    std::string id;
    std::vector<std::pair<int64_t, Totals>> snapshots;  // time, running totals
  };

  void codex() {
    const double target = m_o.codexMB * 1e6;
    double written = 0;
    std::vector<CodexSession> sessions;
    while (written < target) {
      const bool archived = chance(0.2);
      const bool fork = !sessions.empty() && chance(0.15);
      written += codexFile(archived, fork ? &sessions[size_t(uniform(0, int64_t(sessions.size()) - 1))] : nullptr,
                           sessions);
    }
  }

  static std::string codexUsage(const Totals& t) {
    return R"({"input_tokens":)" + std::to_string(t.input) + R"(,"cached_input_tokens":)" +
           std::to_string(t.cacheRead) + R"(,"output_tokens":)" + std::to_string(t.output) +
           R"(,"reasoning_output_tokens":0,"total_tokens":)" + std::to_string(t.input + t.output) + "}";
  }

  static std::string codexReport(int64_t ms, const Totals* total, const Totals* last) {
    std::string info;
    if (total) info += R"("total_token_usage":)" + codexUsage(*total);
    if (last) info += std::string(total ? "," : "") + R"("last_token_usage":)" + codexUsage(*last);
    if (total && last) info += R"(,"model_context_window":272000)";
    return R"({"timestamp":")" + iso(ms) + R"(","type":"event_msg","payload":{"type":"token_count","info":{)" + info +
           "}}}";
  }

  // Codex's input includes the cached part: stored as uncached input plus cache read.
  void addCodexCall(int64_t ms, const Totals& delta) {
    add("codex", ms, Totals{delta.input - delta.cacheRead, delta.cacheRead, 0, delta.output, delta.input + delta.output});
  }

  Totals codexDelta() {
    const int64_t input = uniform(500, 30000);
    return Totals{input, uniform(0, input), 0, uniform(10, 3000), 0};
  }

  // Reports come in three styles: the running total alone, the call's own
  // usage alone, or both (what recent versions write). Sessions that state
  // the total sometimes start it again (after a long pause), write a report
  // twice, or run a review: its reports, with its own small totals, go into
  // the session's log (and, half the time, into the review's own rollout),
  // and after it the session states its earlier total again. Every call
  // counts once.
  size_t codexFile(bool archived, const CodexSession* parent, std::vector<CodexSession>& sessions) {
    CodexSession session{uuid(), {}};
    int64_t ms = parent ? parent->snapshots.back().first + uniform(60, 3600) * 1000 : sessionStart();
    std::string date = day(ms);
    const fs::path dir = archived ? m_o.out / "codex/archived_sessions"
                                  : m_o.out / "codex/sessions" / date.substr(0, 4) / date.substr(5, 2) / date.substr(8, 2);
    fs::create_directories(dir);
    std::ofstream out(dir / ("rollout-" + date + "T10-00-00-" + session.id + ".jsonl"), std::ios::binary);
    size_t bytes = 0;
    const auto put = [&](std::ofstream& to, const std::string& line) {
      to << line << '\n';
      bytes += line.size() + 1;
    };
    Totals running;
    std::string meta = R"({"timestamp":")" + iso(ms) + R"(","type":"session_meta","payload":{"id":")" + session.id + "\"";
    if (parent) {
      meta += R"(,"forked_from_id":")" + parent->id + "\"";
      running = parent->snapshots.back().second;  // reports continue from the parent's totals
    }
    put(out, meta + R"(,"timestamp":")" + iso(ms) + R"(","cwd":"/home/dev/app","originator":"codex_cli_rs"}})");
    enum class Style { total, last, both };
    const int64_t pick = uniform(0, 9);
    const Style style = parent ? (pick < 5 ? Style::total : Style::both)
                               : (pick < 3 ? Style::total : pick < 6 ? Style::last : Style::both);
    const int turns = int(uniform(3, 40));
    for (int i = 0; i < turns; ++i) {
      ms += uniform(5, 300) * 1000;
      if (i == 0 || chance(0.1)) {
        put(out, R"({"timestamp":")" + iso(ms) + R"(","type":"turn_context","payload":{"cwd":"/home/dev/app","model":")" +
                     (chance(0.5) ? "gpt-5-codex" : "gpt-5") + R"("}})");
      }
      put(out, R"({"timestamp":")" + iso(ms) + R"(","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
                   prose(size_t(chance(0.1) ? uniform(20'000, 200'000) : uniform(100, 3'000))) + R"("}]}})");
      const Totals delta = codexDelta();
      // A count started again shows in a report of the total alone only when
      // the total went down: it does once the session has run a while.
      const bool restart =
          (style == Style::both || (style == Style::total && running.input > 30000)) && i > 0 && chance(0.05);
      if (restart) running = Totals{};
      running.input += delta.input, running.cacheRead += delta.cacheRead, running.output += delta.output;
      const std::string report = codexReport(ms, style == Style::last ? nullptr : &running,
                                             style == Style::total ? nullptr : &delta);
      put(out, report);
      if (style != Style::last && chance(0.2)) put(out, report);  // written twice: counts once
      addCodexCall(ms, delta);
      session.snapshots.push_back({ms, running});

      if (style == Style::both && chance(0.05)) review(out, ms, running, delta, bytes);
    }
    sessions.push_back(std::move(session));
    return bytes;
  }

  void review(std::ofstream& out, int64_t& ms, const Totals& running, Totals last, size_t& bytes) {
    const auto put = [&](std::ofstream& to, const std::string& line) {
      to << line << '\n';
      bytes += line.size() + 1;
    };
    std::ofstream own;
    if (chance(0.5)) {
      const std::string id = uuid();
      const std::string date = day(ms);
      const fs::path dir = m_o.out / "codex/sessions" / date.substr(0, 4) / date.substr(5, 2) / date.substr(8, 2);
      fs::create_directories(dir);
      own.open(dir / ("rollout-" + date + "T11-00-00-" + id + ".jsonl"), std::ios::binary);
      put(own, R"({"timestamp":")" + iso(ms) + R"(","type":"session_meta","payload":{"id":")" + id +
                   R"(","timestamp":")" + iso(ms) + R"(","cwd":"/home/dev/app","source":{"subagent":"review"}}})");
    }
    put(out, R"({"timestamp":")" + iso(ms) + R"(","type":"event_msg","payload":{"type":"entered_review_mode"}})");
    Totals reviewRunning;
    for (int calls = int(uniform(1, 3)); calls > 0; --calls) {
      ms += uniform(2, 30) * 1000;
      last = codexDelta();
      reviewRunning.input += last.input, reviewRunning.cacheRead += last.cacheRead, reviewRunning.output += last.output;
      const std::string report = codexReport(ms, &reviewRunning, &last);
      put(out, report);
      if (own.is_open()) put(own, report);
      addCodexCall(ms, last);
    }
    ms += 1000;
    put(out, R"({"timestamp":")" + iso(ms) + R"(","type":"event_msg","payload":{"type":"exited_review_mode"}})");
    put(out, codexReport(ms, &running, &last));  // the session's total again: nothing new
  }

  // ---- OpenCode --------------------------------------------------------------
  void opencode() {
    fs::create_directories(m_o.out / "opencode");
    const fs::path path = m_o.out / "opencode/opencode.db";
    fs::remove(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL,"
                 " data TEXT NOT NULL);"
                 "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT NOT NULL,"
                 " time_created INTEGER NOT NULL, data TEXT NOT NULL);"
                 "CREATE INDEX part_message ON part(message_id);BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* message = nullptr;
    sqlite3_stmt* part = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO message VALUES (?, ?, ?, ?)", -1, &message, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO part VALUES (?, ?, ?, ?, ?)", -1, &part, nullptr);
    const auto insert = [](sqlite3_stmt* stmt, std::vector<std::string> texts, int timeColumn, int64_t time) {
      for (int i = 0; i < int(texts.size()); ++i) {
        if (i + 1 == timeColumn) continue;
        sqlite3_bind_text(stmt, i + 1, texts[size_t(i)].c_str(), -1, SQLITE_TRANSIENT);
      }
      sqlite3_bind_int64(stmt, timeColumn, time);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    };
    double written = 0;
    int64_t counter = 0;
    while (written < m_o.opencodeMB * 1e6) {
      const std::string session = "ses_" + uuid().substr(0, 12);
      int64_t ms = sessionStart();
      for (int turn = int(uniform(2, 30)); turn > 0; --turn) {
        ms += uniform(5, 200) * 1000;
        const std::string user = "msg_" + std::to_string(counter++);
        insert(message, {user, session, "", R"({"role":"user","time":{"created":0}})"}, 3, ms);
        const std::string text = prose(size_t(uniform(100, 6000)));
        insert(part, {"prt_" + std::to_string(counter++), user, session, "", R"({"type":"text","text":")" + text + "\"}"},
               4, ms);
        written += double(text.size());
        const std::string reply = "msg_" + std::to_string(counter++);
        const bool noModel = chance(0.05);
        insert(message, {reply, session, "",
                         noModel ? R"({"role":"assistant","providerID":"openrouter"})"
                                 : R"({"role":"assistant","modelID":"claude-sonnet-4-5","providerID":"anthropic"})"},
               3, ms + 1000);
        insert(part, {"prt_" + std::to_string(counter++), reply, session, "", R"({"type":"step-start"})"}, 4, ms + 1000);
        const std::string tool = prose(size_t(uniform(200, 8000)));
        insert(part, {"prt_" + std::to_string(counter++), reply, session, "",
                      R"({"type":"tool","tool":"read","state":{"output":")" + tool + "\"}}"},
               4, ms + 2000);
        written += double(tool.size());
        Totals t{uniform(0, 8000), uniform(0, 50000), uniform(0, 5000), uniform(1, 3000), 0};
        const int64_t reasoning = uniform(0, 2000);
        const bool givenTotal = chance(0.5);
        t.total = givenTotal ? t.input + t.cacheRead + t.cacheWrite + t.output + reasoning
                             : t.input + t.cacheRead + t.cacheWrite + t.output;
        const std::string tokens = "{" + (givenTotal ? "\"total\":" + std::to_string(t.total) + "," : std::string()) +
                                   "\"input\":" + std::to_string(t.input) + ",\"output\":" + std::to_string(t.output) +
                                   ",\"reasoning\":" + std::to_string(reasoning) + ",\"cache\":{\"read\":" +
                                   std::to_string(t.cacheRead) + ",\"write\":" + std::to_string(t.cacheWrite) + "}}";
        insert(part, {"prt_" + std::to_string(counter++), reply, session, "",
                      R"({"type":"step-finish","reason":"stop","tokens":)" + tokens + "}"},
               4, ms + 3000);
        add("opencode", ms + 3000, t);
      }
    }
    sqlite3_finalize(message);
    sqlite3_finalize(part);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  void writeExpected() {
    std::ofstream out(m_o.out / "expected.txt");
    char line[256];
    std::snprintf(line, sizeof line, "%-12s %-8s %12s %12s %12s %12s %12s\n", "DAY", "PROVIDER", "INPUT", "CACHE_RD",
                  "CACHE_WR", "OUTPUT", "TOTAL");
    out << line;
    for (const auto& [key, t] : m_expected) {
      std::string provider = std::get<1>(key);
      for (char& c : provider) c = char(std::toupper(c));
      std::snprintf(line, sizeof line, "%-12s %-8s %12" PRId64 " %12" PRId64 " %12" PRId64 " %12" PRId64 " %12" PRId64 "\n",
                    std::get<0>(key).c_str(), provider.c_str(), t.input, t.cacheRead, t.cacheWrite, t.output, t.total);
      out << line;
    }
  }

  Options m_o;
  std::mt19937_64 m_rng;
  int64_t m_today;
  std::map<std::tuple<std::string, std::string>, Totals> m_expected;
  std::vector<std::string> m_lastReplies;  // the last Claude file's replies, as written
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--out") options.out = value;
    else if (flag == "--seed") options.seed = std::strtoull(value, nullptr, 10);
    else if (flag == "--claude-mb") options.claudeMB = std::atof(value);
    else if (flag == "--codex-mb") options.codexMB = std::atof(value);
    else if (flag == "--opencode-mb") options.opencodeMB = std::atof(value);
    else if (flag == "--days") options.days = std::atoi(value);
    else if (flag == "--shape") options.shape = value;
    else if (flag == "--single-file-events") options.singleFileEvents = std::atoll(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  if (options.out.empty() || options.days < 1) {
    std::fprintf(stderr, "usage: %s --out DIR [--seed N] [--claude-mb X] [--codex-mb X] [--opencode-mb X] [--days N]"
                 " [--shape tidy|real] [--single-file-events N]\n",
                 argv[0]);
    return 2;
  }
  fs::remove_all(options.out);
  Generator(options).run();
  return 0;
}
