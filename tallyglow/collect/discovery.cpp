#include "tallyglow/collect/discovery.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_set>

#include <dirent.h>
#include <sys/stat.h>

#include "base/files.h"
#include "base/quote.h"

namespace collect {
namespace {

bool hasJSONLExtension(std::string_view path) {
  const std::string_view name = base::baseName(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot);
  if (extension.size() != 6) return false;
  for (size_t i = 0; i < extension.size(); ++i) {
    char c = extension[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ".jsonl"[i]) return false;
  }
  return true;
}

struct Entry {
  std::string name;
  bool isDirectory;
};

base::Result<std::vector<Entry>> readSortedDir(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return base::fail(base::Error::fromErrno(errno, "open", dir));
  std::vector<Entry> entries;
  errno = 0;
  while (dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      const std::string full = dir + "/" + std::string(name);
      isDirectory = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back({std::string(name), isDirectory});
    errno = 0;
  }
  if (errno != 0) return base::fail(base::Error::fromErrno(errno, "readdirent", dir));
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

class Walker {
 public:
  Walker(std::unordered_set<std::string>& taken, std::vector<std::string>& found)
      : m_taken(taken), m_found(found) {}

  base::Status walk(const std::string& dir) {
    auto entries = readSortedDir(dir);
    if (!entries) return base::fail(entries.error());
    for (const Entry& entry : *entries) {
      std::string path = base::joinPath({dir, entry.name});
      if (entry.isDirectory) {
        if (auto walked = walk(path); !walked) return walked;
      } else {
        take(std::move(path));
      }
    }
    return {};
  }

  void take(std::string path) {
    if (hasJSONLExtension(path) && m_taken.insert(path).second) m_found.push_back(std::move(path));
  }

 private:
  std::unordered_set<std::string>& m_taken;
  std::vector<std::string>& m_found;
};

}  // namespace

base::Result<std::string> userHomeDir() {
  auto home = base::homeDir();
  if (!home) return base::wrapFail("resolve home directory", home.error());
  return home;
}

base::Result<std::vector<std::string>> codexRoots() {
  auto home = userHomeDir();
  if (!home) return base::fail(home.error());
  std::string codexHome = base::trimmedEnv("CODEX_HOME");
  const std::string base = codexHome.empty() ? base::joinPath({*home, ".codex"}) : codexHome;
  return std::vector<std::string>{base::joinPath({base, "sessions"}),
                                  base::joinPath({base, "archived_sessions"})};
}

base::Result<std::vector<std::string>> claudeRoots() {
  auto home = userHomeDir();
  if (!home) return base::fail(home.error());
  const std::string configured = base::trimmedEnv("CLAUDE_CONFIG_DIR");
  if (configured.empty()) {
    return std::vector<std::string>{base::joinPath({*home, ".config", "claude", "projects"}),
                                    base::joinPath({*home, ".claude", "projects"})};
  }
  std::vector<std::string> roots;
  std::string_view rest = configured;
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

base::Result<std::string> opencodeDBPath() {
  auto home = userHomeDir();
  if (!home) return base::fail(home.error());
  if (std::string dir = base::trimmedEnv("OPENCODE_DATA_DIR"); !dir.empty()) {
    return base::joinPath({dir, "opencode.db"});
  }
  if (std::string dir = base::trimmedEnv("XDG_DATA_HOME"); !dir.empty()) {
    return base::joinPath({dir, "opencode", "opencode.db"});
  }
  return base::joinPath({*home, ".local", "share", "opencode", "opencode.db"});
}

base::Result<std::vector<std::string>> discoverJSONLFiles(const std::vector<std::string>& roots) {
  std::unordered_set<std::string> taken;
  std::vector<std::string> found;
  Walker walker(taken, found);
  for (const std::string& rawRoot : roots) {
    const std::string root(base::trimSpace(rawRoot));
    if (root.empty()) continue;
    auto info = base::statPath(root);
    if (!info) {
      if (info.error().isNotFound()) continue;
      return base::wrapFail(fmt::format("stat root {}", base::quote(root)), info.error());
    }
    if (!info->isDirectory) continue;
    // The walk looks at the root itself without following a link.
    auto own = base::statPath(root, false);
    if (!own) return base::wrapFail(fmt::format("walk root {}", base::quote(root)), own.error());
    if (!own->isDirectory) {
      walker.take(root);
      continue;
    }
    if (auto walked = walker.walk(root); !walked) {
      return base::wrapFail(fmt::format("walk root {}", base::quote(root)), walked.error());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace collect
