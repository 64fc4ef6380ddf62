#include "tallyglow/collect/reading/tree_walk.h"

#include "tallyglow/collect/reading/jobs.h"

#include <climits>
#include <cerrno>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace collect {
namespace {

// The longest path the system opens, its terminating zero included.
constexpr size_t kMaxPath = PATH_MAX;

// Listing reads the kernel's cached metadata: past a few threads, starting
// them and waking them for each directory costs more than they save (on 15
// cores a warm collect took longer with a thread per core than with one).
constexpr int kMostWalkers = 4;

bool goneOrLink(const base::Error& error) {
  for (const base::Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->errnum() == ENOENT || e->errnum() == ELOOP || e->errnum() == ENOTDIR) return true;
  }
  return false;
}

// The path of an entry of the clean path `dir`, as joinPath gives it.
std::string childPath(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  if (dir != "/") path += dir;
  path += '/';
  path += name;
  return path;
}

// Whether a comes before b in a walk that takes each directory's entries in
// name order: paths compare by their components, so "a/x" comes before
// "a-b" although '-' sorts before '/'.
bool walkedBefore(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// A directory to list: a root, held open, or an entry of a directory that
// is opened by name when its turn comes. Its parent stays open only while
// such entries wait, and they are taken last in, first out, so a walk holds
// about as many descriptors as the tree is deep, however wide it is.
struct Task {
  size_t root;
  std::shared_ptr<base::Directory> parent;
  std::string name;  // empty: parent is the directory itself
  std::string path;
};

class ParallelWalk {
 public:
  ParallelWalk(bool (*wanted)(std::string_view), size_t helpers) : m_wanted(wanted), m_maxHelpers(helpers) {}

  void add(size_t root, base::Directory dir, std::string path) {
    m_tasks.push_back(Task{root, std::make_shared<base::Directory>(std::move(dir)), {}, std::move(path)});
  }

  // Walks on this thread and the helpers it starts, and waits for them.
  WalkResult run() && {
    work();
    std::vector<std::jthread> helpers;
    {
      // None starts any more: nothing waits and nothing is being listed.
      const std::lock_guard lock(m_mutex);
      helpers.swap(m_helpers);
    }
    helpers.clear();
    return std::move(m_result);
  }

 private:
  // Each thread takes directories until none is waiting and none is being
  // listed (which could add more).
  void work() {
    std::vector<FoundFile> found;
    std::vector<Task> children;
    for (;;) {
      std::optional<Task> task;
      {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_tasks.empty() || m_listing == 0; });
        if (m_tasks.empty()) break;
        task.emplace(std::move(m_tasks.back()));
        m_tasks.pop_back();
        ++m_listing;
      }
      list(*task, found, children);
      task.reset();
      {
        const std::lock_guard lock(m_mutex);
        for (Task& child : children) m_tasks.push_back(std::move(child));
        --m_listing;
        if (m_tasks.size() > 1) startHelper();
      }
      children.clear();
      m_changed.notify_all();
    }
    const std::lock_guard lock(m_mutex);
    for (FoundFile& file : found) m_result.Files.push_back(std::move(file));
  }

  void list(const Task& task, std::vector<FoundFile>& found, std::vector<Task>& children) {
    std::shared_ptr<base::Directory> dir = task.parent;
    if (!task.name.empty()) {
      auto opened = task.parent->openChild(task.name, task.path);
      // Gone, or turned into a link, since its parent was listed: passed
      // over, as a file that vanished is.
      if (!opened && goneOrLink(opened.error())) return;
      if (!opened) return fail(task.root, task.path, opened.error());
      dir = std::make_shared<base::Directory>(std::move(*opened));
    }
    auto entries = dir->entries();
    if (!entries && goneOrLink(entries.error())) return;
    if (!entries) return fail(task.root, task.path, entries.error());
    for (base::DirectoryEntry& entry : *entries) {
      std::string path = childPath(task.path, entry.name);
      // No file below can be opened by its path: the scan names it and
      // passes it over.
      if (path.size() >= kMaxPath) {
        if (entry.isDirectory || m_wanted(entry.name)) {
          found.push_back(FoundFile{std::move(path), base::fail(base::Error::fromErrno(ENAMETOOLONG, "stat", ""))});
        }
        continue;
      }
      if (entry.isDirectory) {
        children.push_back(Task{task.root, dir, std::move(entry.name), std::move(path)});
      } else if (m_wanted(entry.name)) {
        auto info = dir->stat(entry.name, path);
        found.push_back(FoundFile{std::move(path), std::move(info)});
      }
    }
  }

  // A helper starts only once directories wait to be listed, so a small
  // tree (or a second root that is not there) costs no thread at all.
  // Called with the mutex held.
  void startHelper() {
    if (m_helpers.size() >= m_maxHelpers) return;
    try {
      m_helpers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      m_maxHelpers = m_helpers.size();  // the threads there are do the walk
    }
  }

  // Keeps the error met at `path` when an ordered walk would meet it first:
  // such a walk stops there, so the errors after it would never be seen.
  void fail(size_t root, const std::string& path, const base::Error& error) {
    const std::lock_guard lock(m_mutex);
    const std::optional<WalkError>& first = m_result.FirstError;
    if (first && (first->Root < root || (first->Root == root && !walkedBefore(path, m_firstErrorPath))))
      return;
    m_result.FirstError = WalkError{root, error};
    m_firstErrorPath = path;
  }

  bool (*m_wanted)(std::string_view);
  size_t m_maxHelpers;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Task> m_tasks;
  int m_listing = 0;
  WalkResult m_result;
  std::string m_firstErrorPath;
  std::vector<std::jthread> m_helpers;  // last, so that they end first
};

}  // namespace

WalkResult walkTrees(std::vector<WalkRoot> roots, bool (*wanted)(std::string_view name), int jobs) {
  jobs = std::min(threadsForJobs(jobs), kMostWalkers);
  ParallelWalk walk(wanted, static_cast<size_t>(jobs - 1));
  for (size_t i = 0; i < roots.size(); ++i) walk.add(i, std::move(roots[i].Dir), std::move(roots[i].Path));
  return std::move(walk).run();
}

}  // namespace collect
