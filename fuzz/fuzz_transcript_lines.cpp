// The JSONL reader with each reader's line handling, on arbitrary bytes. Each
// reader runs with and without the shortcut past irrelevant lines, and the
// two must agree exactly.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "tallyglow/collect/claude/claude_reader.h"
#include "tallyglow/collect/codex/codex_reader.h"
#include "tests/collect/reference_parse.h"

namespace {

std::string describe(const base::Result<std::vector<model::UsageEvent>>& events) {
  if (!events) return "error: " + events.error().message();
  std::string text;
  for (const auto& e : events.value()) {
    text += e.ID + " " + base::formatUTC(e.EventTime) + " " + e.Day + " " + e.Model + " " +
            std::to_string(e.InputTokens) + "/" + std::to_string(e.CacheReadTokens) + "/" +
            std::to_string(e.CacheWriteTokens) + "/" + std::to_string(e.OutputTokens) + "=" +
            std::to_string(e.TotalTokens) + "\n";
  }
  return text;
}

void check(bool same, const char* what) {
  if (!same) {
    std::fprintf(stderr, "shortcut and full parse differ: %s\n", what);
    std::abort();
  }
}

const std::string& scratchFile() {
  static const std::string path = [] {
    char dir[] = "/tmp/tallyglow-fuzz-XXXXXX";
    return std::string(::mkdtemp(dir)) + "/session.jsonl";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = scratchFile();
  (void)base::writeFile(path, std::string_view(reinterpret_cast<const char*>(data), size), 0644);

  check(describe(collect::parseClaudeFile(path)) ==
            describe(testing_support::withReferenceParse([&] { return collect::parseClaudeFile(path); })),
        "claude");
  auto fast = collect::readCodexMetadata(path);
  auto full = testing_support::withReferenceParse([&] { return collect::readCodexMetadata(path); });
  check(fast.has_value() == full.has_value(), "codex metadata outcome");
  if (!full) return 0;
  check(fast->SessionID == full->SessionID && fast->ForkedFromID == full->ForkedFromID &&
            fast->ForkTimestamp == full->ForkTimestamp,
        "codex metadata");
  const auto inherit = [](const std::string&, const base::Instant&) { return std::optional(collect::CodexStart{{5, 2, 1}}); };
  check(describe(collect::parseCodexFile(path, *full, inherit)) ==
            describe(testing_support::withReferenceParse([&] { return collect::parseCodexFile(path, *full, inherit); })),
        "codex events");
  auto fastSnapshots = collect::readCodexSnapshots(path);
  auto fullSnapshots = testing_support::withReferenceParse([&] { return collect::readCodexSnapshots(path); });
  check(fastSnapshots.has_value() == fullSnapshots.has_value(), "codex snapshots outcome");
  if (fullSnapshots) {
    check(fastSnapshots->size() == fullSnapshots->size(), "codex snapshot count");
    for (size_t i = 0; i < fullSnapshots->size(); ++i) {
      check((*fastSnapshots)[i].Totals == (*fullSnapshots)[i].Totals, "codex snapshot totals");
    }
  }
  return 0;
}
