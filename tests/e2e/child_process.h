// Runs a program to its end with a given environment and collects its exit
// status and its two output streams.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace varn::test {

struct ChildResult {
  int exitStatus = -1;  // -1: did not exit normally (signal, time-out)
  int signal = 0;       // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// Called with the child's process id and what it printed so far, each time
// it printed more.
using ChildWatcher = std::function<void(int pid, const ChildResult& sofar)>;

// Extra environment entries replace or add to the current environment. The
// child is killed after timeoutMs. With errReaderGone the child's standard
// error is a pipe whose reader has already gone away. `watch` sees the
// output as it comes.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, int timeoutMs,
                     bool errReaderGone = false, const ChildWatcher& watch = {});

}  // namespace varn::test
