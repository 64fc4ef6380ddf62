// Runs a command and writes its wall time and peak memory, measured around
// the child alone: a shell that times a command with `date` and
// /usr/bin/time adds about 15 ms of its own starts, which would swamp the
// figures of quick commands.
//
//   tallyglow-bench-time RESULT-FILE COMMAND [ARG...]
//
// RESULT-FILE gets "<milliseconds> <peak RSS in KB> <CPU milliseconds>" (the
// times to a hundredth: a warm collect takes a few milliseconds), the
// CPU time user and system together (over the wall time: how many cores the
// command kept busy). The exit status is the
// command's (128 + the signal when it was killed; 127 when it cannot start).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tallyglow-bench-time RESULT-FILE COMMAND [ARG...]\n");
    return 2;
  }
  const double start = nowMs();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 127;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 127;
    }
  }
  const double elapsed = nowMs() - start;
  FILE* out = std::fopen(argv[1], "w");
  const auto ms = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3; };
  const double cpu = ms(usage.ru_utime) + ms(usage.ru_stime);
  if (out == nullptr || std::fprintf(out, "%.2f %ld %.2f\n", elapsed, usage.ru_maxrss, cpu) < 0 ||
      std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 127;
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
