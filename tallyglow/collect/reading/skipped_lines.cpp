#include "tallyglow/collect/reading/skipped_lines.h"

#include <utility>

namespace collect {
namespace {

thread_local SkippedLines::Scope* t_scope = nullptr;

}  // namespace

SkippedLines::Scope::Scope(std::string path) : m_path(std::move(path)), m_outer(t_scope) { t_scope = this; }

SkippedLines::Scope::~Scope() { t_scope = m_outer; }

std::vector<SkippedLine> SkippedLines::Scope::take() { return std::exchange(m_lines, {}); }

void SkippedLines::note(const std::string& path, SkippedLine line) {
  if (t_scope != nullptr && t_scope->m_path == path) t_scope->m_lines.push_back(line);
}

}  // namespace collect
