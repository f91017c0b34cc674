// varnsim: serves one simulated instrument on a pseudo-terminal until
// SIGINT or SIGTERM. The slave path is the first line of standard output.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "varnsim.h"

namespace {

using varn::sim::SimFault;
using varn::sim::SimLink;
using varn::sim::SimMode;
using varn::sim::SimOptions;

// Exit codes: 0 after a normal stop or for --help/--version, 1 when the pty, the state file or the
// flash file fails, 2 for a usage error or an unknown type code.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Typical flash timings of the instruments' microcontroller.
constexpr uint32_t kRealisticEraseMsPerSegment = 20;
// Set only by --flash-times, together with the erase time; without that option both stay 0, so
// flash work is instant.
constexpr uint32_t kRealisticWriteUsPerWord = 75;
// 0x20000 is 131072 bytes, read from address 0, so the flash file is always this size with 0xFF
// where erased.
constexpr uint32_t kFlashFileBytes = 0x20000;  // the whole flash model, W4X's too

const char kUsage[] =
    "usage: varnsim --type CODE [--version X.YZ] [--new-version X.YZ] [--link PATH]\n"
    "               [--pace] [--flash-times] [--fault NAME[@N]]... [--state FILE]\n"
    "               [--old-dialect] [--relay | --radio] [--asleep] [--name NAME]\n"
    "               [--set KEY=VALUE]... [--no-loader] [--in-loader] [--seed N]\n"
    "               [--flash FILE]\n"
    "faults: silence@N cable@N restart-silence echo garbage@N drop@N flip@N error@N\n"
    "        unsupported@N battery@N dataflash-fail uninitialised no-radio code-corrupt\n"
    "        loader-refuses no-loader noise@N reply-noise@N (one byte in N damaged;\n"
    "        --seed N seeds them, default 1)\n";

// An empty path means that feature is off: no link, no state file, no flash file.
struct CliArgs {
  SimOptions options;
  std::string linkPath;
  std::string statePath;
  std::string flashPath;  // the whole flash, byte for byte, written at exit
};

// Moves `i` onto the value only when one exists. When the option is last, the caller's whole
// condition fails and the final else reports a usage error. A value that starts with '-' is taken
// as it stands.
bool TakeValue(int argc, char** argv, int* i, std::string* value) {
  if (*i + 1 >= argc) return false;
  *value = argv[++*i];
  return true;
}

// Returns false on a usage error.
bool ParseArgs(int argc, char** argv, CliArgs* args) {
  // --type is required, so the SimOptions default type is never used from the command line.
  bool typeGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    SimOptions& o = args->options;
    if (arg == "--type" && TakeValue(argc, argv, &i, &value)) {
      o.type = value;
      typeGiven = true;
    } else if (arg == "--version" && TakeValue(argc, argv, &i, &o.version)) {
    } else if (arg == "--new-version" && TakeValue(argc, argv, &i, &o.newVersion)) {
    } else if (arg == "--link" && TakeValue(argc, argv, &i, &args->linkPath)) {
    } else if (arg == "--state" && TakeValue(argc, argv, &i, &args->statePath)) {
    } else if (arg == "--flash" && TakeValue(argc, argv, &i, &args->flashPath)) {
    } else if (arg == "--name" && TakeValue(argc, argv, &i, &o.deviceName)) {
    } else if (arg == "--fault" && TakeValue(argc, argv, &i, &value)) {
      SimFault fault;
      // A single unknown fault name or malformed number rejects the whole command line.
      if (!varn::sim::ParseSimFault(value, &fault)) return false;
      o.faults.push_back(fault);
    } else if (arg == "--set" && TakeValue(argc, argv, &i, &value)) {
      // Splits at the first '=', so "--set i=A=B" gives key "i" and value "A=B"; an empty key is
      // accepted.
      size_t eq = value.find('=');
      if (eq == std::string::npos) return false;
      o.settings[value.substr(0, eq)] = value.substr(eq + 1);
    } else if (arg == "--pace") {
      o.pace = true;
    } else if (arg == "--flash-times") {
      o.eraseMsPerSegment = kRealisticEraseMsPerSegment;
      o.writeUsPerWord = kRealisticWriteUsPerWord;
    } else if (arg == "--old-dialect") {
      o.oldDialect = true;
    } else if (arg == "--relay") {
      o.link = SimLink::kRelay;
    } else if (arg == "--radio") {
      o.link = SimLink::kRadio;
    } else if (arg == "--asleep") {
      o.asleep = true;
    } else if (arg == "--no-loader") {
      o.loaderPresent = false;
    } else if (arg == "--seed" && TakeValue(argc, argv, &i, &value)) {
      // Up to 9 digits keeps the value below 10^9. That fits uint32_t, and std::stoul can neither
      // throw nor overflow here.
      if (value.empty() || value.size() > 9 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
      }
      o.noiseSeed = static_cast<uint32_t>(std::stoul(value));
    } else if (arg == "--in-loader") {
      o.startMode = SimMode::kLoaderWaiting;
    } else {
      return false;
    }
  }
  // Later options override earlier ones, so "--relay --radio" gives a radio link.
  return typeGiven;
}

bool MakeLink(const std::string& linkPath, const std::string& target) {
  // lstat examines the link itself, not its target, so a dangling link is still found and
  // replaced.
  struct stat info {};
  // Replace a stale link from an earlier run, never a real file.
  if (lstat(linkPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) unlink(linkPath.c_str());
  // Fails when a regular file or directory already stands at the path; the caller reports errno.
  return symlink(target.c_str(), linkPath.c_str()) == 0;
}

bool WriteState(const std::string& path, const varn::sim::SimState& state) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << varn::sim::FormatSimState(state);
  // The stream state covers both a failed open and a failed write.
  return static_cast<bool>(file);
}

// "--version" without a value asks for the program's version; with one it
// is the simulated firmware's version.
bool AsksForProgramVersion(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") != 0) continue;
    // "--version --type FH" prints the program version, because the next argument starts with '-';
    // "--version 1.10" skips the value and keeps scanning.
    if (i + 1 == argc || argv[i + 1][0] == '-') return true;
    ++i;
  }
  return false;
}

bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

bool WriteFlash(const std::string& path, const varn::sim::Simulator& simulator) {
  std::vector<uint8_t> bytes = simulator.ReadFlash(0, kFlashFileBytes);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  // Version and help are checked before parsing, so they win even when the other arguments are
  // invalid.
  if (AsksForProgramVersion(argc, argv)) {
    std::printf("varnsim %s\n", VARNBSL_VERSION);
    return kExitOk;
  }
  if (AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  CliArgs args;
  if (!ParseArgs(argc, argv, &args) || !varn::sim::IsSimTypeCode(args.options.type)) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  // Block the stop signals before the serving thread exists, so only
  // sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads started later inherit this mask, so the serving thread never takes these signals.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  varn::sim::Simulator simulator(args.options);
  int32_t result = simulator.Start();
  if (result < 0) {
    // Start reports errors as a negated errno value, hence strerror(-result).
    std::fprintf(stderr, "varnsim: cannot open a pseudo-terminal (%s)\n", std::strerror(-result));
    return kExitFailed;
  }
  // The link exists before the path is printed: a reader of the first line
  // may use either at once.
  if (!args.linkPath.empty() && !MakeLink(args.linkPath, simulator.SlavePath())) {
    std::fprintf(stderr, "varnsim: cannot create the link %s (%s)\n", args.linkPath.c_str(),
                 std::strerror(errno));
  }
  std::printf("%s\n", simulator.SlavePath().c_str());
  std::fflush(stdout);

  int signal = 0;
  // The main thread sleeps here until SIGINT or SIGTERM arrives.
  sigwait(&stopSignals, &signal);
  // Stopping first makes the state and flash read below final, with no serving thread still
  // changing them.
  simulator.Stop();
  if (!args.linkPath.empty()) unlink(args.linkPath.c_str());
  // The state file is written before the flash file, so a state failure skips the flash file.
  if (!args.statePath.empty() && !WriteState(args.statePath, simulator.State())) {
    std::fprintf(stderr, "varnsim: cannot write the state file %s\n", args.statePath.c_str());
    return kExitFailed;
  }
  if (!args.flashPath.empty() && !WriteFlash(args.flashPath, simulator)) {
    std::fprintf(stderr, "varnsim: cannot write the flash file %s\n", args.flashPath.c_str());
    return kExitFailed;
  }
  return kExitOk;
}
