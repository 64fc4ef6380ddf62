#include "tallyglow/collect/claude/claude_assistant.h"

#include <algorithm>

#include <fmt/format.h>
#include <simdjson.h>

#include "base/files.h"
#include "tallyglow/collect/claude/claude_reader.h"
#include "tallyglow/collect/reading/discovery.h"
#include "tallyglow/collect/reading/source_scan.h"

namespace collect {
namespace {

// Claude Code deletes transcripts older than this many days unless told otherwise.
constexpr int64_t kClaudeDefaultCleanupDays = 30;
constexpr int64_t kCleanupDaysWanted = 365;

class ClaudeScanner final : public Scanner {
 public:
  explicit ClaudeScanner(Places roots) : m_files(std::move(roots)) {}

  void start(const ScanSettings& settings) override { m_files.start(settings.Jobs); }

  base::Result<CollectResult> collect(store::Store& store, const ScanSettings& settings) override {
    auto files = m_files.take(settings.Jobs);
    if (!files) return base::fail(files.error());
    return scanFiles(store, transcriptFiles(model::kClaude), *files,
                     [](const std::string& path, const EventSink& sink) { return streamClaudeFile(path, sink); },
                     settings);
  }

 private:
  BackgroundDiscovery m_files;
};

bool exists(const std::string& path) {
  auto found = base::pathExists(path);
  return found && *found;
}

// The settings.json files that govern Claude Code's clean-up.
std::vector<std::string> settingsFiles(const Environment& env, const Places& roots) {
  std::vector<std::string> files;
  const bool configured = !env.ClaudeConfigDir.empty();
  for (const std::string& root : roots) {
    const std::string dir(base::dirName(root));
    if (configured || exists(dir)) files.push_back(base::joinPath({dir, "settings.json"}));
  }
  if (!configured && env.Home) {
    const std::string main = base::joinPath({*env.Home, ".claude", "settings.json"});
    if (std::find(files.begin(), files.end(), main) == files.end()) files.insert(files.begin(), main);
  }
  return files;
}

// cleanupPeriodDays of one settings file, as the number it is (1e300 and
// 2^64 are numbers too): nullopt when absent or unreadable.
std::optional<double> cleanupDays(const std::string& path) {
  auto text = base::readFile(path);
  if (!text) return std::nullopt;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(*text).get(root) != simdjson::SUCCESS) return std::nullopt;
  double days = 0;
  if (root["cleanupPeriodDays"].get_double().get(days) == simdjson::SUCCESS) return days;
  return std::nullopt;
}

// Whether Claude Code will delete transcripts before they are collected.
std::vector<model::Check> retentionCheck(const Environment& env, const Places& roots) {
  std::vector<std::string> short_;
  for (const std::string& file : settingsFiles(env, roots)) {
    const auto days = cleanupDays(file);
    if (days && *days >= double(kCleanupDaysWanted)) continue;
    short_.push_back(fmt::format("{} ({})", file,
                                 days ? fmt::format("cleanupPeriodDays is {}", *days)
                                      : fmt::format("no cleanupPeriodDays: Claude Code deletes transcripts after {} days",
                                                    kClaudeDefaultCleanupDays)));
  }
  if (short_.empty()) {
    return {{"claude clean-up", model::CheckLevel::ok,
             fmt::format("transcripts are kept at least {} days", kCleanupDaysWanted)}};
  }
  return {{"claude clean-up", model::CheckLevel::warn,
           fmt::format("add the line \"cleanupPeriodDays\": 3650 to {}; kept history covers what was collected, "
                       "not what was deleted before",
                       fmt::join(short_, " and "))}};
}

}  // namespace

base::Result<Places> claudeRoots(const Environment& env) {
  if (env.ClaudeConfigDir.empty()) {
    if (!env.Home) return base::fail(env.Home.error());
    return Places{base::joinPath({*env.Home, ".config", "claude", "projects"}),
                  base::joinPath({*env.Home, ".claude", "projects"})};
  }
  Places roots;
  std::string_view rest = env.ClaudeConfigDir;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view piece = base::trimSpace(rest.substr(0, comma));
    if (!piece.empty()) {
      if (base::baseName(piece) == "projects") {
        roots.emplace_back(piece);
      } else {
        roots.push_back(base::joinPath({piece, "projects"}));
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return roots;
}

const Assistant& claudeAssistant() {
  static const Assistant assistant{
      .Name = model::kClaude,
      .locate = claudeRoots,
      .makeScanner = [](const Places& roots) -> std::unique_ptr<Scanner> { return std::make_unique<ClaudeScanner>(roots); },
      .countSources = countJSONLFiles,
      .ownChecks = retentionCheck,
  };
  return assistant;
}

}  // namespace collect
