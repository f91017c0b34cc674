// Test fixtures for the device layer: a DeviceLink against the simulated
// instrument (or against a scripted peer for answers the simulator never
// gives), with a log file the tests can read back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "device_link.h"
#include "message_log.h"
#include "varnsim.h"

namespace varn::testing {

inline std::string TestLogPath() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return (std::filesystem::temp_directory_path() /
          ("varn_device_" + std::to_string(::getpid()) + "_" + name + ".txt"))
      .string();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A DeviceLink with its own verbose log.
struct LoggedDevice {
  std::string logPath = TestLogPath();
  MessageLog log{logPath.c_str(), LOG_VERBOSE, true};
  DeviceLink device{&log};

  ~LoggedDevice() { std::filesystem::remove(logPath); }
  std::string LogText() const { return ReadFile(logPath); }

  void SetTries(uint32_t tries, uint32_t relayTries = kDefaultRelayTries) {
    ConnectionOptions options = device.options;
    options.tries = tries;
    options.relayTries = relayTries;
    ASSERT_EQ(DeviceConnectionOptions(device, options, true), kResultOk);
  }
};

struct SimHolder {
  sim::Simulator sim;
  explicit SimHolder(sim::SimOptions options) : sim(std::move(options)) {
    EXPECT_EQ(sim.Start(), kResultOk);
  }
};

// The simulated instrument plus a device to talk to it. The device goes
// first, so it can still log out while the simulator runs.
struct SimDevice : SimHolder, LoggedDevice {
  explicit SimDevice(sim::SimOptions options) : SimHolder(std::move(options)) {}

  ConnectRequest Request(uint8_t kind = kConnectionDirect) const {
    ConnectRequest request;
    request.portName = sim.SlavePath();
    request.connectionKind = kind;
    return request;
  }

  int32_t Connect(uint8_t kind = kConnectionDirect) {
    ConnectRequest request = Request(kind);
    return DeviceConnect(device, &request);
  }

  // What the host sent, once the simulator has read the last bytes written
  // without waiting for an answer.
  std::string SettledHostBytes() const {
    constexpr auto kSettle = std::chrono::milliseconds(50);
    std::string before;
    std::string now = sim.HostBytes();
    do {
      before = now;
      std::this_thread::sleep_for(kSettle);
      now = sim.HostBytes();
    } while (now != before);
    return now;
  }

  // Opens the port as a direct connection without identifying the device.
  int32_t OpenOnly() {
    int32_t rc = VSOpen(device, sim.SlavePath().c_str(), kDefaultBaud);
    device.request = Request();
    return rc;
  }
};

inline sim::SimOptions SimType(const std::string& type, const std::string& version) {
  sim::SimOptions options;
  options.type = type;
  options.version = version;
  return options;
}

// A peer on a pseudo-terminal that answers each line (ended by endOfLine:
// a carriage return, or "!" for SDI-12 commands) with the next scripted reply
// (the last one repeats; an empty reply is silence). For answers the
// simulated instrument never gives.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<std::string> replies, char endOfLine = '\r')
      : replies_(std::move(replies)), endOfLine_(endOfLine) {
    char name[128] = {};
    termios raw{};
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&master_, &slave_, name, &raw, nullptr), 0);
    path_ = name;
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    close(master_);
    close(slave_);
  }
  const std::string& Path() const { return path_; }
  std::string Heard() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }

 private:
  void Serve() {
    std::size_t next = 0;
    while (!stop_) {
      char byte = 0;
      fd_set set;
      FD_ZERO(&set);
      FD_SET(master_, &set);
      timeval tv{0, 10000};
      if (select(master_ + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
      if (read(master_, &byte, 1) != 1) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.push_back(byte);
      }
      if (byte != endOfLine_ || replies_.empty()) continue;
      const std::string& reply = replies_[next < replies_.size() ? next : replies_.size() - 1];
      ++next;
      if (!reply.empty()) {
        EXPECT_EQ(write(master_, reply.data(), reply.size()), ssize_t(reply.size()));
      }
    }
  }

  std::vector<std::string> replies_;
  char endOfLine_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string heard_;
};

struct PeerHolder {
  ScriptedPeer peer;
  explicit PeerHolder(std::vector<std::string> replies, char endOfLine = '\r')
      : peer(std::move(replies), endOfLine) {}
};

// A device opened on a scripted peer.
struct PeerDevice : PeerHolder, LoggedDevice {
  explicit PeerDevice(std::vector<std::string> replies, char endOfLine = '\r')
      : PeerHolder(std::move(replies), endOfLine) {
    EXPECT_EQ(VSOpen(device, peer.Path().c_str(), kDefaultBaud), kResultOk);
    device.request.portName = peer.Path();
    device.request.connectionKind = kConnectionDirect;
  }
};

}  // namespace varn::testing
