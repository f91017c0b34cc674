// The varnsim executable: slave path first on standard output, a link to it,
// serving until SIGTERM and the state file at exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host_line.h"

namespace varn::sim {
namespace {

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/varnsim_cli_XXXXXX";
    path = mkdtemp(pattern);
  }
  ~TempDir() {
    std::remove((path + "/state.txt").c_str());
    std::remove((path + "/line").c_str());
    rmdir(path.c_str());
  }
  std::string path;
};

// Ends a launched varnsim whatever way the test leaves, so no server
// outlives its test.
struct ChildGuard {
  pid_t pid = -1;
  ~ChildGuard() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  int Terminate() {
    int status = 0;
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
};

// Starts varnsim with `args`; returns its pid and its first output line.
pid_t Launch(const std::vector<std::string>& args, std::string* firstLine) {
  // Everything the child needs is built before fork: it only calls exec.
  std::string program = VARNSIM_PATH;
  std::vector<char*> argv = {program.data()};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') firstLine->push_back(c);
  close(out[0]);
  return pid;
}

TEST(VarnsimCli, ServesUntilSigtermAndWritesItsState) {
  TempDir dir;
  std::string first;
  ChildGuard child;
  child.pid = Launch({"--type", "FH", "--version", "1.10", "--link", dir.path + "/line", "--state",
                      dir.path + "/state.txt"},
                     &first);
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(first.rfind("/dev/pts/", 0), 0u) << first;
  {
    test::HostLine line(dir.path + "/line");
    ASSERT_TRUE(line.IsOpen());
    EXPECT_EQ(line.Command("get -ver"), "\rFH 1.10\r>");
    EXPECT_EQ(line.Command("set -w 5"), "\rUnsupported\r>");
  }
  int status = child.Terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream file(dir.path + "/state.txt");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("type=FH\nversion=1.10\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("setting.i=FHLOG1\n"), std::string::npos);
  EXPECT_NE(text.str().find("flashDigest="), std::string::npos);
}

// "--version" alone is the program's; with a value (above) the firmware's.
TEST(VarnsimCli, VersionWithoutAValuePrintsTheProgramVersion) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"},
                                        std::vector<std::string>{"--type", "FH", "--version"},
                                        std::vector<std::string>{"--version", "--type", "FH"}}) {
    std::string first;
    ChildGuard child;
    child.pid = Launch(args, &first);
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(first, std::string("varnsim ") + VARNBSL_VERSION);
  }
}

TEST(VarnsimCli, UsageErrorsExitTwo) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--type", "NOPE"},
        std::vector<std::string>{"--fault", "bogus", "--type", "FH"}, std::vector<std::string>{}}) {
    std::string first;
    ChildGuard child;
    child.pid = Launch(args, &first);
    int status = 0;
    waitpid(child.pid, &status, 0);
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
  }
}

}  // namespace
}  // namespace varn::sim
