#include "history_writer.h"

#include <cstdlib>

#ifdef VINTRAX_HISTORY
#include "history_target.h"
#include "pass_history.h"
#endif

namespace vintrax::console {

namespace {

constexpr char kHistorySetting[] = "VINTRAX_HISTORY";

}  // namespace

std::string NoHistoryInThisBuild() {
  return "the pass history is not part of this build (it needs SQLite and libpq, which the Windows builds lack)";
}

std::string ChosenHistory(const std::string& option) {
  if (!option.empty()) return option;
  const char* setting = std::getenv(kHistorySetting);
  return setting != nullptr ? setting : "";
}

#ifdef VINTRAX_HISTORY

namespace {

// The history's source of the numbers that `plan` takes: the counter (one,
// "default", for every station and file) or the list.
history::SerialSource SourceOf(const SerialPlan& plan) {
  if (plan.source == SerialSourceKind::List) {
    history::SerialList list;
    list.sha256 = plan.listSha256;
    list.name = plan.listPath;
    for (const SerialListLine& line : plan.list) list.entries.push_back({line.line, {line.value.text, line.value.bytes}});
    return list;
  }
  history::SerialCounter counter;
  counter.start = plan.start;
  counter.step = plan.step;
  counter.format = [format = plan.format](long long number) -> std::optional<history::SerialValue> {
    std::string why;
    const std::optional<SerialNumber> value = FormatSerialNumber(format, number, why);
    if (!value) return std::nullopt;
    return history::SerialValue{value->text, value->bytes};
  };
  return counter;
}

class DatabaseWriter final : public HistoryWriter {
 public:
  DatabaseWriter(std::unique_ptr<history::PassHistory> history, std::string station)
      : history_(std::move(history)), station_(std::move(station)) {}

  std::optional<long long> Begin(const PassRecord& pass, std::string& error, const SerialPlan* serial,
                                 std::optional<SerialNumber>* taken) override {
    std::optional<history::SerialSource> source;
    if (serial != nullptr) source = SourceOf(*serial);
    auto begun = history_->BeginPass(pass, station_, source ? &*source : nullptr);
    if (!begun.Ok()) {
      error = begun.Error();
      return std::nullopt;
    }
    if (taken != nullptr && begun.Value().serial) {
      const history::SerialTaken& number = *begun.Value().serial;
      SerialNumber value{number.value.text, number.value.bytes, std::nullopt};
      if (std::holds_alternative<history::SerialCounter>(*source)) value.number = number.index;
      *taken = value;
    }
    return begun.Value().id;
  }

  std::string NextSerial(const SerialPlan& serial, std::string& error) override {
    const history::SerialSource source = SourceOf(serial);
    auto next = history_->NextSerial(source);
    if (!next.Ok()) {
      error = next.Error();
      return "";
    }
    if (!next.Value()) return "none";
    if (std::holds_alternative<history::SerialList>(source)) return "line " + std::to_string(*next.Value());
    std::string why;
    const std::optional<SerialNumber> number = FormatSerialNumber(serial.format, *next.Value(), why);
    return number ? number->text : std::to_string(*next.Value());
  }

  bool End(long long id, const PassRecord& pass, std::string& error) override {
    auto ended = history_->EndPass(id, pass);
    if (ended.Ok()) return true;
    error = ended.Error();
    return false;
  }

 private:
  std::unique_ptr<history::PassHistory> history_;
  std::string station_;
};

}  // namespace

bool HistoryInThisBuild() { return true; }

std::string ShownHistory(const std::string& target) { return history::ShownTarget(target); }

std::string ChosenStation(const std::string& option) {
  return option.empty() ? history::DefaultStationName() : option;
}

std::unique_ptr<HistoryWriter> OpenHistoryWriter(const std::string& target, const std::string& station,
                                                 std::string& error) {
  auto opened = history::OpenPassHistory(target, history::HistoryAccess::Write);
  if (!opened.Ok()) {
    error = opened.Error();
    return nullptr;
  }
  return std::make_unique<DatabaseWriter>(std::move(opened.Value()), station);
}

#else

bool HistoryInThisBuild() { return false; }

std::string ShownHistory(const std::string& target) { return target; }

std::string ChosenStation(const std::string& option) { return option.empty() ? "station" : option; }

std::unique_ptr<HistoryWriter> OpenHistoryWriter(const std::string&, const std::string&, std::string& error) {
  error = NoHistoryInThisBuild();
  return nullptr;
}

#endif

}  // namespace vintrax::console
