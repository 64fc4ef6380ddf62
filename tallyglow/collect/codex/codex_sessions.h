#pragma once
// Which Codex log holds a session, asked only to resolve a fork.
//
// A file holds the session its first "session_meta" line names (the id in
// its name where it has no such line or cannot be read); where several hold
// one session, the last found counts. The files named for the session are
// asked first, so that resolving a fork opens one or two files; only when
// none of them holds it is every file's session line read, once. (A file
// named for a session is then preferred to a later one that holds it under
// another name.)

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tallyglow/collect/reading/tree_walk.h"

namespace collect {

class CodexSessionFiles {
 public:
  // The files in the order found; they must outlive this.
  explicit CodexSessionFiles(const std::vector<FoundFile>& files) : m_files(files) {}

  // The path of the file that holds the session, nullptr when none does.
  // Safe to call from several threads.
  const std::string* find(const std::string& sessionID);
  // Only among the files named for the session, the one that holds it
  // (read to tell); nullptr when there is none.
  const FoundFile* holderNamed(const std::string& sessionID);
  // The file found at the path, nullptr when none is (the files are in the
  // order of their paths, as discovery gives them).
  const FoundFile* atPath(std::string_view path) const;

 private:
  void indexNames();
  std::optional<size_t> findNamed(const std::string& sessionID);
  std::optional<size_t> findByLine(const std::string& sessionID);

  const std::vector<FoundFile>& m_files;
  std::mutex m_lock;
  std::unordered_map<std::string, std::optional<size_t>> m_found;
  // Views of the files' paths.
  std::optional<std::unordered_map<std::string_view, std::vector<size_t>>> m_byName;
  std::optional<std::unordered_map<std::string, size_t>> m_byLine;
};

}  // namespace collect
