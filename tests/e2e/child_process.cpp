/*
 * Starts a program with posix_spawn, using the current environment with the given entries laid
 * over it, and collects its standard output and standard error from two pipes into a ChildResult.
 * The parent polls both pipes until each reaches end of file. Once the deadline passes it kills
 * the child with SIGKILL, and it calls the watcher after every chunk it reads. The child is then
 * reaped, and its exit status or ending signal is recorded only when this function did not kill
 * it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace varn::test {

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, int timeoutMs,
                     bool errReaderGone, const ChildWatcher& watch) {
  ChildResult result;
  std::map<std::string, std::string> merged;
  // The parent's entries come first and entries without '=' are skipped, so on a shared key the
  // caller's value set below wins (PATH is kept, HOME is replaced).
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : env) merged[key] = value;
  std::vector<std::string> envText;
  for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
  std::vector<char*> envp;
  // These pointers point into the envText strings, which must stay alive and unchanged until
  // posix_spawn has returned.
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  // Close-on-exec, so that a child started at the same time from another
  // thread does not hold this child's pipes open (dup2 clears the flag on
  // the child's own ends).
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output and standard error become the pipes' write ends, and the read
  // ends are closed there so only the parent holds them.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copies of the write ends; while it held them, its reads would never see
  // end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  // A failed spawn returns exitStatus -1, signal 0 and empty output.
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // With the read end closed before the child writes, the child's standard error is a pipe with no
  // reader, and stream 1 is never polled again.
  if (errReaderGone) {
    close(errPipe[0]);
    fds[1].fd = -1;
    --open;
  }
  bool killed = false;
  while (open > 0) {
    // The kill happens once; the loop goes on so the pipes drain to end of file after the child
    // dies.
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // The 100 ms timeout lets the deadline be checked while the child is silent; a timeout or poll
    // error just loops.
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is taken too, so a closed writer is seen as a read of 0, which closes that stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        if (watch) watch(pid, result);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // This blocks until the child has ended, even after both pipes have closed.
  waitpid(pid, &status, 0);
  // After a kill, both exitStatus -1 and signal 0 are left as they were.
  if (!killed && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (!killed && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace varn::test
