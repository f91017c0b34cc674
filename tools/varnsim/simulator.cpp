// The serving thread: moves bytes between the pty and the instrument model,
// at the line rate when pacing, and keeps the transcript.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>

#include "sim_core.h"
#include "sim_transport.h"
#include "varn_results.h"

namespace varn::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Caps the sleep between serving passes when nothing is due; host input wakes the loop sooner
// through ppoll.
constexpr double kIdlePollMs = 20;   // longest sleep of the serving loop
constexpr double kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
constexpr size_t kReadChunk = 4096;

// What a UART at another rate makes of a byte: never printable, never a
// carriage return or a prompt.
uint8_t Garble(uint8_t byte) { return static_cast<uint8_t>((byte ^ 0x55) | 0x80); }

// The time one byte takes on the line: at 9600 baud, 10 * 1000 / 9600 is about 1.04 ms. A baud of
// 0 gives 0, so nothing is delayed.
double ByteMs(uint32_t baud) { return baud == 0 ? 0 : kBitsPerByte * 1000.0 / baud; }

// A host byte waiting to be heard, with the time its last bit arrives.
struct RxByte {
  uint8_t byte;
  double dueMs;
};

}  // namespace

// Shared between the serving thread and the Simulator methods. The mutex guards inst, transcript
// and hostBytes, while the thread reads stopping without the lock.
struct SimCore {
  SimOptions options;
  SimPty pty;
  mutable std::mutex mutex;
  SimInstrument inst;
  std::vector<TranscriptEntry> transcript;
  // The host's bytes exactly as read, kept until ClearTranscript.
  std::string hostBytes;
  std::thread thread;
  std::atomic<bool> stopping{false};
  // The origin of NowMs. Start resets it, so times count from the start of the thread.
  Clock::time_point start = Clock::now();

  std::deque<RxByte> rx;
  double rxLineFreeMs = 0;  // when the host's next byte may start on the line
  // The answer being sent, byte by byte when pacing.
  bool txActive = false;
  SimTxItem txItem;
  // The next byte of txItem to go on the line.
  size_t txIndex = 0;
  // The end time of the last byte sent; the next byte ends one byte time later.
  double txNextDueMs = 0;
  std::string txUnwritten;  // accepted by the line, not yet taken by the pty

  double NowMs() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

namespace {

// A host rate that can't be read (0) counts as matching, so nothing is garbled in that case.
bool RatesDiffer(const SimCore& core) {
  uint32_t host = core.pty.HostBaud();
  return host != 0 && host != core.inst.baud;
}

void AddTranscript(SimCore& core, SimDirection direction, double timeMs, std::string_view bytes,
                   bool garbled) {
  if (bytes.empty()) return;
  // Only sim-to-host pieces are merged, and only while pacing. At 9600 baud, with three bytes
  // already merged, the window is 2 * 1.04 * 4, about 8.3 ms from the start of the entry.
  if (core.options.pace && !core.transcript.empty()) {
    TranscriptEntry& last = core.transcript.back();
    // Paced bytes of one answer join one entry, as they would in a line trace.
    if (last.direction == direction && last.garbled == garbled &&
        direction == SimDirection::kSimToHost &&
        timeMs - last.timeMs < 2 * ByteMs(core.inst.baud) * (last.bytes.size() + 1)) {
      last.bytes.append(bytes);
      return;
    }
  }
  core.transcript.push_back({direction, timeMs, std::string(bytes), garbled});
}

void ReadHost(SimCore& core, double now) {
  uint8_t buffer[kReadChunk];
  int64_t n = core.pty.Read(buffer, sizeof buffer);
  if (n <= 0) return;
  // The transcript and hostBytes keep the bytes as sent; only the copy queued for the instrument
  // is garbled when the rates differ.
  bool garbled = RatesDiffer(core);
  std::string_view chunk(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  AddTranscript(core, SimDirection::kHostToSim, now, chunk, garbled);
  core.hostBytes.append(chunk);
  double byteMs = core.options.pace ? ByteMs(core.inst.baud) : 0;
  for (uint8_t byte : chunk) {
    // Bytes follow one another on the line: three bytes read at 100 ms at 9600 baud, with the line
    // free, are due at about 101.04, 102.08 and 103.13 ms. Unpaced, byteMs is 0 and each byte is
    // due at once.
    double due = std::max(now, core.rxLineFreeMs) + byteMs;
    core.rxLineFreeMs = due;
    core.rx.push_back({garbled ? Garble(byte) : byte, core.options.pace ? due : now});
  }
}

void HearDue(SimCore& core, double now) {
  while (!core.rx.empty() && core.rx.front().dueMs <= now) {
    // The instrument sees each byte's arrival time rather than the pass's time; Serve sets nowMs
    // to now afterwards.
    core.inst.nowMs = core.rx.front().dueMs;
    uint8_t byte = core.rx.front().byte;
    core.rx.pop_front();
    InstrumentHear(core.inst, byte);
  }
}

void FlushUnwritten(SimCore& core) {
  if (core.txUnwritten.empty()) return;
  int64_t n = core.pty.Write(reinterpret_cast<const uint8_t*>(core.txUnwritten.data()),
                             core.txUnwritten.size());
  // A partial write keeps the rest for the next pass, and a failed write keeps all of it.
  if (n > 0) core.txUnwritten.erase(0, static_cast<size_t>(n));
}

void PutOnLine(SimCore& core, std::string_view bytes, double timeMs) {
  // A silenced instrument sends nothing and leaves no transcript entry.
  if (core.inst.silenced) return;
  // Faults act on the bytes first, and garbling then applies to the result, which is what the
  // transcript records.
  std::string out = FaultMangleOutgoing(core.inst, bytes);
  bool garbled = RatesDiffer(core);
  if (garbled) {
    for (char& c : out) c = static_cast<char>(Garble(static_cast<uint8_t>(c)));
  }
  AddTranscript(core, SimDirection::kSimToHost, timeMs, out, garbled);
  // Written once per serving pass (Serve): answers queued together reach the
  // host together, as back-to-back bytes on a line do.
  core.txUnwritten.append(out);
}

void FinishItem(SimCore& core) {
  // The new rate takes effect only after the item's last byte has gone, so the answer to a rate
  // change still goes at the old rate.
  if (core.txItem.baudAfter != 0) core.inst.baud = core.txItem.baudAfter;
  core.txActive = false;
}

// Returns the time of the next byte due, or 0 when nothing waits.
double SendDue(SimCore& core, double now) {
  // Bytes the pty refused last time go before any new ones.
  FlushUnwritten(core);
  while (true) {
    if (!core.txActive) {
      // An item whose start time hasn't come yet gives that time as the next wake-up.
      if (core.inst.tx.empty() || core.inst.tx.front().notBeforeMs > now) {
        return core.inst.tx.empty() ? 0 : core.inst.tx.front().notBeforeMs;
      }
      core.txItem = std::move(core.inst.tx.front());
      core.inst.tx.erase(core.inst.tx.begin());
      core.txActive = true;
      core.txIndex = 0;
      // An item can't start before the previous item's last byte ends.
      core.txNextDueMs = std::max(core.txItem.notBeforeMs, core.txNextDueMs);
    }
    // Unpaced, each due item goes whole at once and the loop moves on to the next item.
    if (!core.options.pace) {
      PutOnLine(core, core.txItem.bytes, now);
      FinishItem(core);
      continue;
    }
    double byteMs = ByteMs(core.inst.baud);
    size_t first = core.txIndex;
    // A byte is sent once its end time has passed. At 9600 baud, with txNextDueMs at 100 and now
    // at 103.5, three bytes go, the last ending at about 103.13.
    while (core.txIndex < core.txItem.bytes.size() && core.txNextDueMs + byteMs <= now) {
      core.txNextDueMs += byteMs;
      core.txIndex++;
    }
    if (core.txIndex > first) {
      PutOnLine(core, std::string_view(core.txItem.bytes).substr(first, core.txIndex - first), now);
    }
    // Returns the end time of the next byte.
    if (core.txIndex < core.txItem.bytes.size()) return core.txNextDueMs + byteMs;
    FinishItem(core);
  }
}

void Serve(SimCore& core) {
  while (!core.stopping.load()) {
    double wakeAt = 0;
    {
      std::lock_guard<std::mutex> lock(core.mutex);
      double now = core.NowMs();
      // Each pass takes host bytes, lets the instrument hear those whose time has come, advances
      // its timers, then sends what is due.
      ReadHost(core, now);
      HearDue(core, now);
      core.inst.nowMs = now;
      double tick = InstrumentTick(core.inst);
      double send = SendDue(core, now);
      FlushUnwritten(core);
      wakeAt = now + kIdlePollMs;
      // Only positive times count, so 0 from tick, send or an empty queue means nothing pending.
      for (double t : {tick, send, core.rx.empty() ? 0.0 : core.rx.front().dueMs}) {
        if (t > 0 && t < wakeAt) wakeAt = t;
      }
      // Bytes the pty didn't take are retried after about 1 ms.
      if (!core.txUnwritten.empty()) wakeAt = std::min(wakeAt, now + 1);
      wakeAt -= now;
    }
    // The lock is released before sleeping so the public methods can run, and ppoll returns early
    // when the host writes.
    pollfd fd{core.pty.MasterFd(), POLLIN, 0};
    double waitMs = std::max(0.0, wakeAt);
    // Splits the wait into seconds and nanoseconds: 1234.5 ms becomes 1 s and 234500000 ns.
    timespec timeout{static_cast<time_t>(waitMs / 1000),
                     static_cast<long>(std::fmod(waitMs, 1000.0) * 1e6)};
    ppoll(&fd, 1, &timeout, nullptr);
  }
}

}  // namespace

// Initialises the instrument but opens no pty; Start does that.
Simulator::Simulator(SimOptions options) : core_(std::make_unique<SimCore>()) {
  core_->options = options;
  InstrumentInit(core_->inst, options);
}

Simulator::~Simulator() { Stop(); }

int32_t Simulator::Start() {
  // A second Start while running changes nothing.
  if (core_->thread.joinable()) return kResultOk;
  // The type and version are checked here rather than in the constructor.
  if (!IsSimTypeCode(core_->options.type) || ParseSimVersion(core_->options.version) < 0) {
    return kErrInvalidArgument;
  }
  int32_t result = core_->pty.Open();
  // The negated errno from Open is passed through.
  if (result < 0) return result;
  core_->start = Clock::now();
  core_->stopping = false;
  core_->thread = std::thread(Serve, std::ref(*core_));
  return kResultOk;
}

void Simulator::Stop() {
  if (!core_->thread.joinable()) return;
  core_->stopping = true;
  // The thread is joined before the pty is closed, so it never works on a closed descriptor.
  core_->thread.join();
  core_->pty.Close();
}

const std::string& Simulator::SlavePath() const { return core_->pty.SlavePath(); }

SimState Simulator::State() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  const SimInstrument& inst = core_->inst;
  SimState state;
  state.type = inst.type->code;
  state.version = inst.version;
  state.mode = inst.mode;
  state.instrumentBaud = inst.baud;
  state.settings = inst.settings;
  state.dataErased = inst.dataErased;
  state.loggedIn = inst.loggedIn;
  state.restarts = inst.restarts;
  state.steps = inst.steps;
  state.flashDigest = FlashDigest(inst.flash);
  state.noisyBytes = inst.noisyBytes;
  state.programmedWords = inst.programmed;
  // The vector words are read from flash starting at kVectorStart, two bytes apart.
  for (uint32_t i = 0; i < kVectorWords; ++i) {
    state.vectors.push_back(FlashWord(inst.flash, kVectorStart + 2 * i));
  }
  state.erasedSegments = inst.erasedSegments;
  // The instrument's clock is the host's local time shifted by the instrument's offset.
  state.clockSeconds = LocalSecondsSince2000() + inst.clockOffsetSeconds;
  state.sensor = inst.sensor;
  return state;
}

std::vector<TranscriptEntry> Simulator::Transcript() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->transcript;
}

std::string Simulator::HostBytes() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->hostBytes;
}

void Simulator::ClearTranscript() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->transcript.clear();
  core_->hostBytes.clear();
}

std::vector<uint8_t> Simulator::ReadFlash(uint32_t address, uint32_t count) const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  std::vector<uint8_t> out;
  // Counts in 64 bits so that address + count can't wrap. Bytes past the end of flash read as
  // 0xFF.
  for (uint64_t a = address; a < uint64_t{address} + count; ++a) {
    out.push_back(a < kFlashBytes ? core_->inst.flash.bytes[a] : 0xFF);
  }
  return out;
}

void Simulator::SetFault(SimFault fault) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->inst.faults.push_back(fault);
  // A battery fault also sets the battery level to its n, and a silence fault arms silencing for
  // the next restart.
  if (fault.kind == SimFaultKind::kBattery) core_->inst.battery = static_cast<int32_t>(fault.n);
  if (fault.kind == SimFaultKind::kSilenceAfterRestart) core_->inst.silenceOnRestart = true;
}

void Simulator::ClearFaults() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->inst.faults.clear();
  core_->inst.silenceOnRestart = false;
  // Also lifts any silence already in force.
  core_->inst.silenced = false;
}

void Simulator::SetSetting(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  // Writes the value directly, without the checks that the settings commands apply.
  core_->inst.settings[key] = value;
}

void Simulator::SetBattery(int32_t percent) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->inst.battery = percent;
}

}  // namespace varn::sim
