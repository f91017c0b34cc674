// Runs a program to its end with a given environment and collects its exit
// status and its two output streams.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace varn::test {

struct ChildResult {
  int exitStatus = -1;  // -1: did not exit normally (signal, time-out)
  std::string out;
  std::string err;
};

// Extra environment entries replace or add to the current environment. The
// child is killed after timeoutMs. With errReaderGone the child's standard
// error is a pipe whose reader has already gone away.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, int timeoutMs,
                     bool errReaderGone = false);

}  // namespace varn::test
