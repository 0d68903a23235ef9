// A far end for virtual lines whose answers a test writes down: when the bytes
// received (at the peer's own speed) since the last command spell a command
// exactly, the peer sends its answer after a delay. Bytes that can begin no
// command are dropped; bytes at another speed are garbage to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "virtual_platform.h"

namespace quillon::testing {

class ScriptedPeer : public sim::LinePeer {
 public:
  ScriptedPeer(sim::VirtualLine& line, int baud) : line_(line), baud_(baud) { line.Attach(this); }
  ~ScriptedPeer() override { line_.Attach(nullptr); }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Answers `command` with `answer` `delayMs` after its last byte arrived.
  void Answer(const std::string& command, const std::string& answer, std::uint32_t delayMs = 2) {
    rules_.push_back({command, std::vector<std::uint8_t>(answer.begin(), answer.end()), delayMs, {}});
  }
  void Answer(const std::string& command, const std::vector<std::uint8_t>& answer, std::uint32_t delayMs = 2) {
    rules_.push_back({command, answer, delayMs, {}});
  }
  // Answers `command` with the next answer of the list each time, the last
  // one for good.
  void AnswerInTurn(const std::string& command, std::vector<std::vector<std::uint8_t>> answers) {
    rules_.push_back({command, {}, 2, std::move(answers)});
  }
  void ClearAnswers() { rules_.clear(); }
  void Send(const std::vector<std::uint8_t>& bytes) { line_.SendToHost(bytes, baud_); }

  void OnHostOpen(int) override { pending_.clear(); }
  void OnHostByte(std::uint8_t byte, int hostBaud) override {
    received.push_back(byte);
    if (hostBaud != baud_) {
      pending_.clear();
      return;
    }
    pending_.push_back(static_cast<char>(byte));
    bool prefix = false;
    for (Rule& rule : rules_) {
      if (pending_ == rule.command) {
        pending_.clear();
        if (!rule.inTurn.empty()) {
          rule.answer = rule.inTurn.front();
          if (rule.inTurn.size() > 1) rule.inTurn.erase(rule.inTurn.begin());
        }
        const std::vector<std::uint8_t> answer = rule.answer;
        line_.Clock().ScheduleIn(std::uint64_t{rule.delayMs} * 1000, [this, answer] { Send(answer); });
        return;
      }
      prefix = prefix || rule.command.compare(0, pending_.size(), pending_) == 0;
    }
    if (!prefix) pending_.clear();
  }

  std::vector<std::uint8_t> received;  // every byte that arrived, at any speed

 private:
  struct Rule {
    std::string command;
    std::vector<std::uint8_t> answer;
    std::uint32_t delayMs;
    std::vector<std::vector<std::uint8_t>> inTurn;
  };
  sim::VirtualLine& line_;
  int baud_;
  std::string pending_;
  std::vector<Rule> rules_;
};

}  // namespace quillon::testing
