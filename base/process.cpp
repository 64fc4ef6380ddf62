#include "base/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace base {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

std::vector<char*> cStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Feeds stdin and drains stdout and stderr together, so a child that writes
// a lot never blocks on a full pipe.
void pump(Pipe& in, Pipe& out, Pipe& err, const std::string& input, ProcessResult& result) {
  size_t written = 0;
  if (input.empty()) in.closeWrite();
  while (out.read >= 0 || err.read >= 0 || in.write >= 0) {
    pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[65536];
    Pipe* sources[2] = {&out, &err};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        sources[i]->closeRead();
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = ::write(in.write, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) in.closeWrite();
    }
  }
}

}  // namespace

Result<ProcessResult> runProcess(const ProcessRequest& request) {
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return fail(Error::fromErrno(errno, "pipe for", request.program));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  if (!request.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.workingDir.c_str());

  std::vector<std::string> argv = {request.program};
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  std::vector<char*> argvPointers = cStrings(argv);
  std::vector<std::string> envCopy = request.environment.value_or(std::vector<std::string>{});
  std::vector<char*> envPointers = cStrings(envCopy);
  char** env = request.environment ? envPointers.data() : environ;

  // Writing to a child that exited early must not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, request.program.c_str(), &actions, nullptr, argvPointers.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(Error::fromErrno(rc, "exec", request.program));

  in.closeRead();
  out.closeWrite();
  err.closeWrite();
  ProcessResult result;
  pump(in, out, err, request.input, result);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(Error::fromErrno(errno, "wait for", request.program));
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace base
