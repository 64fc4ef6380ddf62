#pragma once
// The one updating line a long collect shows on a terminal:
//   claude: 812/2114 files, 402 MB read, 310 MB/s
// Nothing is drawn in the first second, or ever when the stream is not a
// terminal, so scripts, the scheduled job and the tray app see only the
// designed output. The line is cleared when the scan ends.

#include <chrono>
#include <functional>
#include <ostream>

#include "tallyglow/collect/scan/scan_each.h"

namespace cli {

class ProgressLine final : public collect::ScanProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr auto kQuiet = std::chrono::seconds(1);
  static constexpr auto kRedraw = std::chrono::milliseconds(100);

  ProgressLine(std::ostream& out, bool terminal, Clock clock = std::chrono::steady_clock::now);
  ~ProgressLine() override;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void update(const model::Provider& provider, int64_t filesDone, int64_t filesTotal, int64_t bytesRead) override;
  // Clears the line if one was drawn.
  void finish();

 private:
  std::ostream& m_out;
  bool m_terminal;
  Clock m_clock;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_lastDraw;
  int64_t m_bytesBefore = 0;  // read by the providers already finished
  model::Provider m_provider;
  int64_t m_providerBytes = 0;
  bool m_drawn = false;
};

}  // namespace cli
