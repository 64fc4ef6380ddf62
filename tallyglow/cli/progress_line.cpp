#include "tallyglow/cli/progress_line.h"

#include <fmt/format.h>

namespace cli {

ProgressLine::ProgressLine(std::ostream& out, bool terminal, Clock clock)
    : m_out(out), m_terminal(terminal), m_clock(std::move(clock)), m_start(m_clock()), m_lastDraw(m_start) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(const model::Provider& provider, int64_t filesDone, int64_t filesTotal, int64_t bytesRead) {
  if (!m_terminal) return;
  if (provider != m_provider) {
    m_bytesBefore += m_providerBytes;
    m_provider = provider;
  }
  m_providerBytes = bytesRead;
  const auto now = m_clock();
  if (now - m_start < kQuiet || (m_drawn && now - m_lastDraw < kRedraw)) return;
  m_lastDraw = now;
  m_drawn = true;
  const int64_t bytes = m_bytesBefore + bytesRead;
  const double seconds = std::chrono::duration<double>(now - m_start).count();
  m_out << fmt::format("\r\x1b[K{}: {}/{} files, {} MB read, {:.0f} MB/s", provider, filesDone, filesTotal,
                       bytes / 1'000'000, double(bytes) / 1e6 / seconds)
        << std::flush;
}

void ProgressLine::finish() {
  if (!m_drawn) return;
  m_out << "\r\x1b[K" << std::flush;
  m_drawn = false;
}

}  // namespace cli
