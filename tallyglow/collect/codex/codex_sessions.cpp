#include "tallyglow/collect/codex/codex_sessions.h"

#include <algorithm>

#include "tallyglow/collect/codex/codex_reader.h"

namespace collect {
namespace {

std::string sessionOf(const std::string& path) {
  auto metadata = readCodexMetadata(path);
  return metadata ? metadata->SessionID : parseCodexSessionIDFromPath(path);
}

}  // namespace

const std::string* CodexSessionFiles::find(const std::string& sessionID) {
  const std::lock_guard lock(m_lock);
  auto found = m_found.find(sessionID);
  if (found == m_found.end()) {
    std::optional<size_t> at = findNamed(sessionID);
    if (!at) at = findByLine(sessionID);
    found = m_found.emplace(sessionID, at).first;
  }
  return found->second ? &m_files[*found->second].Path : nullptr;
}

const FoundFile* CodexSessionFiles::atPath(std::string_view path) const {
  const auto at = std::lower_bound(m_files.begin(), m_files.end(), path,
                                   [](const FoundFile& file, std::string_view p) { return file.Path < p; });
  return at != m_files.end() && at->Path == path ? &*at : nullptr;
}

const FoundFile* CodexSessionFiles::holderNamed(const std::string& sessionID) {
  const std::lock_guard lock(m_lock);
  const std::optional<size_t> at = findNamed(sessionID);
  return at ? &m_files[*at] : nullptr;
}

void CodexSessionFiles::indexNames() {
  if (m_byName) return;
  m_byName.emplace();
  for (size_t i = 0; i < m_files.size(); ++i) {
    const std::string_view named = codexSessionIDInPath(m_files[i].Path);
    if (!named.empty()) (*m_byName)[named].push_back(i);
  }
}

std::optional<size_t> CodexSessionFiles::findNamed(const std::string& sessionID) {
  indexNames();
  const auto named = m_byName->find(sessionID);
  if (named == m_byName->end()) return std::nullopt;
  for (auto at = named->second.rbegin(); at != named->second.rend(); ++at) {
    if (sessionOf(m_files[*at].Path) == sessionID) return *at;
  }
  return std::nullopt;
}

std::optional<size_t> CodexSessionFiles::findByLine(const std::string& sessionID) {
  if (!m_byLine) {
    m_byLine.emplace();
    for (size_t i = 0; i < m_files.size(); ++i) {
      std::string session = sessionOf(m_files[i].Path);
      if (!session.empty()) (*m_byLine)[std::move(session)] = i;
    }
  }
  const auto found = m_byLine->find(sessionID);
  if (found == m_byLine->end()) return std::nullopt;
  return found->second;
}

}  // namespace collect
