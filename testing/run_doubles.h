// Test doubles of the programming run's three seams: an owner that records
// what the run asks of it, a step clock on scripted seconds, and library
// decorators that count, force or script calls, the session's calls beyond
// the exports included. Owner calls, clock calls and library calls go into
// one journal, in the order they were made.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library_call.h"
#include "programming_run.h"

namespace vintrax::testing {

// Every call the run made, as text ("AppendLog ...", "SetProgress 42",
// "Sleep 1000", "KVBOOT_Reset -> 0", ...), from any thread.
class Journal {
 public:
  void Add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Index of the first entry equal to `entry` at or after `from`, or -1.
  long IndexOf(const std::string& entry, long from = 0) const {
    std::lock_guard lock(mutex_);
    for (long i = from; i < static_cast<long>(entries_.size()); ++i) {
      if (entries_[static_cast<std::size_t>(i)] == entry) return i;
    }
    return -1;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

struct Box {
  std::string text;
  std::string caption;
  MessageIcon icon;
  bool operator==(const Box&) const = default;
};

// The owner's operations, recorded. The log is kept as the dialog keeps it:
// ClearLog empties it, AppendLog adds to its end.
class RecordingOwner final : public RunOwner {
 public:
  explicit RecordingOwner(Journal& journal, std::string logBefore = {}) : journal_(journal), log_(std::move(logBefore)) {}

  void ClearLog() override {
    Note("ClearLog");
    log_.clear();
    ++clears;
  }
  void AppendLog(const std::string& text) override {
    Note("AppendLog " + text);
    log_ += text;
    appends.push_back(text);
  }
  void SetProgress(int position) override {
    Note("SetProgress " + std::to_string(position));
    progress.push_back(position);
  }
  void Refresh() override { ++refreshes; }
  void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override {
    Note("ShowMessage " + caption);
    boxes.push_back({text, caption, icon});
  }
  void BringToFront() override {
    Note("BringToFront");
    ++frontCalls;
  }
  void RunFinished() override {
    Note("RunFinished");
    ++finished;
    lastCallWasFinish_ = true;
    return;
  }

  // The facts the run tells beside its log, as text ("StepStarted Loading
  // file", "StepEnded Loading file 0", "BootVersion VER.1.00", "ProgramLength
  // 3000", "RunEnded failed Erase flash memory -124"), each after the log text
  // that came before it ("after: <that text>"). Kept apart from the journal,
  // whose entries tests count from one another.
  void StepStarted(RunStep step) override { Fact(std::string("StepStarted ") + StepName(step)); }
  void StepEnded(RunStep step, int status) override {
    Fact(std::string("StepEnded ") + StepName(step) + " " + std::to_string(status));
  }
  void BootVersionReceived(const std::string& version) override { Fact("BootVersion " + version); }
  void ProgramLengthKnown(int length) override { Fact("ProgramLength " + std::to_string(length)); }
  void RunEnded(const RunOutcome& outcome) override {
    outcomes.push_back(outcome);
    Fact(outcome.succeeded ? std::string("RunEnded success")
                           : std::string("RunEnded failed ") + StepName(outcome.failedStep) + " " +
                                 std::to_string(outcome.status));
  }

  const std::string& Log() const { return log_; }
  // True when RunFinished came once, as the very last call.
  bool FinishedLast() const { return finished == 1 && lastCallWasFinish_; }

  std::vector<std::string> appends;
  std::vector<std::string> facts;
  std::vector<std::string> factsAfter;  // per fact: the last log text before it, or ""
  std::vector<int> progress;
  std::vector<Box> boxes;
  std::vector<RunOutcome> outcomes;  // each RunEnded's
  int clears = 0;
  int refreshes = 0;
  int frontCalls = 0;
  int finished = 0;

 private:
  void Fact(std::string fact) {
    facts.push_back(std::move(fact));
    factsAfter.push_back(appends.empty() ? std::string() : appends.back());
  }
  void Note(std::string entry) {
    lastCallWasFinish_ = false;
    ownerThread = std::this_thread::get_id();
    journal_.Add(std::move(entry));
  }
  Journal& journal_;
  std::string log_;
  bool lastCallWasFinish_ = false;

 public:
  std::thread::id ownerThread;
};

// Local seconds on a clock of its own. While "ticking", every reading moves
// the clock on by 250 ms before it is read and every sleep but the last
// allowed one by its length, so the monitor sees a new second on the first
// poll after each of its 1000 ms sleeps; after the number of sleeps that
// Tick allowed the clock stands still in the second that the last one began
// in. That fixes exactly how many times the bar advances during a step,
// however many more polls the monitor makes before it sees the step's end
// (a busy machine may let it poll again before the step thread returns). A
// step body (scripted library) calls Tick at its start and WaitUntilStill
// before it returns.
class FakeStepClock final : public StepClock {
 public:
  explicit FakeStepClock(Journal& journal) : journal_(journal) {}

  int LocalSecond() override {
    std::lock_guard lock(mutex_);
    ++readings_;
    if (sleepsLeft_ > 0) nowMs_ += 250;
    return failing_ ? -1 : static_cast<int>((nowMs_ / 1000) % 60);
  }
  void SleepMs(std::uint32_t ms) override {
    journal_.Add("Sleep " + std::to_string(ms));
    std::lock_guard lock(mutex_);
    sleeps_.push_back(ms);
    if (sleepsLeft_ > 0) {
      // The last allowed sleep leaves the clock in the second it began in.
      if (--sleepsLeft_ == 0) {
        still_.notify_all();
      } else {
        nowMs_ += ms;
      }
    }
  }

  // Lets the bar advance `seconds` times, then stands still.
  void Tick(int seconds) {
    std::lock_guard lock(mutex_);
    sleepsLeft_ = seconds;
  }
  void WaitUntilStill() {
    std::unique_lock lock(mutex_);
    still_.wait(lock, [this] { return sleepsLeft_ == 0; });
  }
  // Local time cannot be determined: every reading gives -1.
  void FailLocalTime() { failing_ = true; }

  std::vector<std::uint32_t> Sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  long Readings() const {
    std::lock_guard lock(mutex_);
    return readings_;
  }

 private:
  Journal& journal_;
  mutable std::mutex mutex_;
  std::condition_variable still_;
  std::uint64_t nowMs_ = 0;
  int sleepsLeft_ = 0;
  long readings_ = 0;
  bool failing_ = false;
  std::vector<std::uint32_t> sleeps_;
};

// The calls by their typed identity (library_call.h).
using Call = LibraryCall;

// A decorator that passes every call on to `inner`, journals it with its
// status and counts it; a call given a forced status is not passed on and
// returns that status instead. The arguments of the last Init, InitFix and
// ReadFile are kept, and those of every session call. Over a RunLibrary
// alone, a session call is not passed on and returns kNoSession.
class CountingLibrary final : public SessionCalls {
 public:
  static constexpr int kNoSession = -1;

  CountingLibrary(RunLibrary& inner, Journal& journal) : inner_(inner), journal_(journal) {}
  CountingLibrary(SessionCalls& inner, Journal& journal) : inner_(inner), session_(&inner), journal_(journal) {}

  void Force(Call call, int status) { forced_[call] = status; }
  int Count(Call call) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(call);
    return it == counts_.end() ? 0 : it->second;
  }
  int Total() const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [call, count] : counts_) total += count;
    return total;
  }
  // Names of the calls in the order made.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::thread::id ThreadOf(Call call) const {
    std::lock_guard lock(mutex_);
    auto it = threads_.find(call);
    return it == threads_.end() ? std::thread::id() : it->second;
  }

  int InitFix(int* foundPort, int portNumber, int baud) override {
    initFixArgs = {portNumber, baud};
    return Pass(Call::InitFix, [&] { return inner_.InitFix(foundPort, portNumber, baud); });
  }
  int Jump() override { return Pass(Call::Jump, [&] { return inner_.Jump(); }); }
  int Close() override { return Pass(Call::Close, [&] { return inner_.Close(); }); }
  int Init(int portNumber, int baud, int processorCode) override {
    initArgs = {portNumber, baud, processorCode};
    return Pass(Call::Init, [&] { return inner_.Init(portNumber, baud, processorCode); });
  }
  int Vers(char* text) override { return Pass(Call::Vers, [&] { return inner_.Vers(text); }); }
  int IdCheck() override { return Pass(Call::IdCheck, [&] { return inner_.IdCheck(); }); }
  int ReadFile(const char* path, int format) override {
    readFilePath = path;
    readFileFormat = format;
    return Pass(Call::ReadFile, [&] { return inner_.ReadFile(path, format); });
  }
  int ProgLength(int* length) override { return Pass(Call::ProgLength, [&] { return inner_.ProgLength(length); }); }
  int Erase() override { return Pass(Call::Erase, [&] { return inner_.Erase(); }); }
  int Program() override { return Pass(Call::Program, [&] { return inner_.Program(); }); }
  int Verify() override { return Pass(Call::Verify, [&] { return inner_.Verify(); }); }
  int Reset() override { return Pass(Call::Reset, [&] { return inner_.Reset(); }); }
  int LoadImage(const quillon::FirmwareImage& image) override {
    loadedImages.push_back(&image);
    return Pass(Call::LoadImage, [&] { return session_ ? session_->LoadImage(image) : kNoSession; });
  }
  int ReadPage(std::uint32_t page, std::uint8_t* destination) override {
    pagesRead.push_back(page);
    return Pass(Call::ReadPage, [&] { return session_ ? session_->ReadPage(page, destination) : kNoSession; });
  }
  int EraseBlockHolding(std::uint32_t address) override {
    erasedAt.push_back(address);
    return Pass(Call::EraseBlock, [&] { return session_ ? session_->EraseBlockHolding(address) : kNoSession; });
  }
  int EraseBlocks(std::uint16_t mask) override {
    eraseMasks.push_back(mask);
    return Pass(Call::EraseBlocks, [&] { return session_ ? session_->EraseBlocks(mask) : kNoSession; });
  }
  int ProgramBlocks(std::uint16_t mask) override {
    programMasks.push_back(mask);
    return Pass(Call::ProgramBlocks, [&] { return session_ ? session_->ProgramBlocks(mask) : kNoSession; });
  }

  std::vector<int> initFixArgs;
  std::vector<int> initArgs;
  std::string readFilePath;
  int readFileFormat = -99;
  std::vector<const quillon::FirmwareImage*> loadedImages;
  std::vector<std::uint32_t> pagesRead;
  std::vector<std::uint32_t> erasedAt;
  std::vector<std::uint16_t> eraseMasks;
  std::vector<std::uint16_t> programMasks;

 private:
  int Pass(Call call, const std::function<int()>& real) {
    auto it = forced_.find(call);
    const int status = it != forced_.end() ? it->second : real();
    {
      std::lock_guard lock(mutex_);
      ++counts_[call];
      calls_.push_back(ExportName(call));
      threads_[call] = std::this_thread::get_id();
    }
    journal_.Add(std::string(ExportName(call)) + " -> " + std::to_string(status));
    return status;
  }

  RunLibrary& inner_;
  SessionCalls* session_ = nullptr;
  Journal& journal_;
  std::map<Call, int> forced_;
  mutable std::mutex mutex_;
  std::map<Call, int> counts_;
  std::map<Call, std::thread::id> threads_;
  std::vector<std::string> calls_;
};

// A library without a device: every call succeeds unless given a status;
// the program length, the version text and the seconds the two steps take
// on a FakeStepClock are set by the test. Its flash reads as `flash` holds
// it, whatever was erased or written.
class ScriptedLibrary final : public SessionCalls {
 public:
  explicit ScriptedLibrary(FakeStepClock& clock) : clock_(clock) {}

  std::map<Call, int> status;  // of every call of a kind
  // Of the nth call of a kind (from 1), in place of `status`.
  std::map<std::pair<Call, int>, int> statusOfCall;
  int foundPort = 0;        // 0: the port asked for
  int programLength = 0;
  std::string version = "VER.1.00";
  // Written into all 16 bytes of the version buffer instead, without a terminator.
  bool versionFillsBuffer = false;
  int programSeconds = 0;
  int verifySeconds = 0;
  bool programThrows = false;
  // The bytes of the flash that are not 0xFF, by address.
  std::map<std::uint32_t, std::uint8_t> flash;

  int InitFix(int* found, int portNumber, int) override {
    const int s = Next(Call::InitFix);
    *found = s == 0 ? (foundPort != 0 ? foundPort : portNumber) : 0;
    return s;
  }
  int Jump() override { return Next(Call::Jump); }
  int Close() override { return Next(Call::Close); }
  int Init(int, int, int) override { return Next(Call::Init); }
  int Vers(char* text) override {
    if (const int s = Next(Call::Vers); s != 0) return s;
    if (versionFillsBuffer) {
      for (int i = 0; i < 16; ++i) text[i] = static_cast<char>('A' + i);
    } else {
      version.copy(text, version.size());
      text[version.size()] = '\0';
    }
    return 0;
  }
  int IdCheck() override { return Next(Call::IdCheck); }
  int ReadFile(const char*, int) override { return Next(Call::ReadFile); }
  int ProgLength(int* length) override {
    *length = programLength;
    return Next(Call::ProgLength);
  }
  int Erase() override { return Next(Call::Erase); }
  int Program() override {
    clock_.Tick(programSeconds);
    clock_.WaitUntilStill();
    if (programThrows) throw std::runtime_error("step body failed");
    return Next(Call::Program);
  }
  int Verify() override {
    clock_.Tick(verifySeconds);
    clock_.WaitUntilStill();
    return Next(Call::Verify);
  }
  int Reset() override { return Next(Call::Reset); }
  int LoadImage(const quillon::FirmwareImage&) override { return Next(Call::LoadImage); }
  int ReadPage(std::uint32_t page, std::uint8_t* destination) override {
    if (const int s = Next(Call::ReadPage); s != 0) return s;
    for (std::uint32_t i = 0; i < 256; ++i) {
      const auto held = flash.find(page * 256 + i);
      destination[i] = held == flash.end() ? 0xFF : held->second;
    }
    return 0;
  }
  int EraseBlockHolding(std::uint32_t) override { return Next(Call::EraseBlock); }
  int EraseBlocks(std::uint16_t) override { return Next(Call::EraseBlocks); }
  int ProgramBlocks(std::uint16_t) override { return Next(Call::ProgramBlocks); }

 private:
  // The status of this call: the one given for its number, else for its kind.
  int Next(Call call) {
    std::lock_guard lock(mutex_);
    const int n = ++calls_[call];
    if (auto it = statusOfCall.find({call, n}); it != statusOfCall.end()) return it->second;
    auto it = status.find(call);
    return it == status.end() ? 0 : it->second;
  }
  FakeStepClock& clock_;
  std::mutex mutex_;
  std::map<Call, int> calls_;
};

}  // namespace vintrax::testing
