// Each session operation that is an export's body answers as the export
// does: the same code for the same call in the same state, on a session of
// its own and on the exports' session, each before a device of its own. A
// refusal sends no byte, opens or closes no port and changes nothing of the
// session; a call that runs sends the same bytes and waits the same time.
// The operations beyond the exports have their own gates, tabled below.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "Quillon.h"
#include "library_access.h"
#include "session_access.h"
#include "support/session_fixture.h"

namespace quillon::testing {
namespace {

constexpr int kCode = 3;
const std::string kImage = S2(0x0FA000, Bytes(16, 0x30)) + S2(0x0FA100, Bytes(16, 0x50));

// The calls a caller makes, on the exports or on a session.
class Api {
 public:
  virtual ~Api() = default;
  virtual int Port() const = 0;
  virtual int Probe(int* found, int port) = 0;
  virtual int ProbeAtRate(int* found, int port, int baud) = 0;
  virtual int CloseApplicationPort() = 0;
  virtual int ReadParameterBlock(unsigned char* block) = 0;
  virtual int WriteParameterBlock(const unsigned char* block) = 0;
  virtual int JumpToBootLoader() = 0;
  virtual int OpenBootConnection(int port, int baud, int code) = 0;
  virtual int SetProcessor(int code) = 0;
  virtual int ReadVersion(char* text) = 0;
  virtual int CheckId() = 0;
  virtual int Reset() = 0;
  virtual int StateWord(short* flags) = 0;
  virtual int LoadFile(const char* path, int format) = 0;
  virtual int ProgramLength(int* length) = 0;
  virtual int RangeListing(char* text) = 0;
  virtual int RangeListingSize(int* size) = 0;
  virtual int BlockMask(short* mask) = 0;
  virtual int Erase() = 0;
  virtual int Program() = 0;
  virtual int Read() = 0;
  virtual int Verify() = 0;
  virtual int EraseProgramVerify() = 0;
  virtual const LibraryState& Record() const = 0;
};

class ExportApi final : public Api {
 public:
  int Port() const override { return 3; }
  int Probe(int* found, int port) override { return VUZA_Init(found, port); }
  int ProbeAtRate(int* found, int port, int baud) override { return VUZA_InitFix(found, port, baud); }
  int CloseApplicationPort() override { return VUZA_Close(); }
  int ReadParameterBlock(unsigned char* block) override { return VUZA_ReadPara(block); }
  int WriteParameterBlock(const unsigned char* block) override { return VUZA_WritePara(block); }
  int JumpToBootLoader() override { return KVBOOT_Jump(); }
  int OpenBootConnection(int port, int baud, int code) override { return KVBOOT_Init(port, baud, code); }
  int SetProcessor(int code) override { return KVBOOT_SetDev(code); }
  int ReadVersion(char* text) override { return KVBOOT_Vers(text); }
  int CheckId() override { return KVBOOT_IDcheck(); }
  int Reset() override { return KVBOOT_Reset(); }
  int StateWord(short* flags) override { return KVBOOT_State(flags); }
  int LoadFile(const char* path, int format) override { return KVBOOT_ReadFile(path, format); }
  int ProgramLength(int* length) override { return KVBOOT_ProgLength(length); }
  int RangeListing(char* text) override { return KVBOOT_AdrArea(text); }
  int RangeListingSize(int* size) override { return KVBOOT_BufLenAdr(size); }
  int BlockMask(short* mask) override { return KVBOOT_BlkBel(mask); }
  int Erase() override { return KVBOOT_Erase(); }
  int Program() override { return KVBOOT_Program(); }
  int Read() override { return KVBOOT_Read(); }
  int Verify() override { return KVBOOT_Verify(); }
  int EraseProgramVerify() override { return KVBOOT_ErPrVer(); }
  const LibraryState& Record() const override { return State(); }
};

class SessionApi final : public Api {
 public:
  explicit SessionApi(Session& session) : s_(session) {}
  int Port() const override { return 5; }
  int Probe(int* found, int port) override { return s_.Probe(found, port); }
  int ProbeAtRate(int* found, int port, int baud) override { return s_.ProbeAtRate(found, port, baud); }
  int CloseApplicationPort() override { return s_.CloseApplicationPort(); }
  int ReadParameterBlock(unsigned char* block) override { return s_.ReadParameterBlock(block); }
  int WriteParameterBlock(const unsigned char* block) override { return s_.WriteParameterBlock(block); }
  int JumpToBootLoader() override { return s_.JumpToBootLoader(); }
  int OpenBootConnection(int port, int baud, int code) override { return s_.OpenBootConnection(port, baud, code); }
  int SetProcessor(int code) override { return s_.SetProcessor(code); }
  int ReadVersion(char* text) override { return s_.ReadVersion(text); }
  int CheckId() override { return s_.CheckId(); }
  int Reset() override { return s_.Reset(); }
  int StateWord(short* flags) override { return s_.StateWord(flags); }
  int LoadFile(const char* path, int format) override { return s_.LoadFile(path, format); }
  int ProgramLength(int* length) override { return s_.ProgramLength(length); }
  int RangeListing(char* text) override { return s_.RangeListing(text); }
  int RangeListingSize(int* size) override { return s_.RangeListingSize(size); }
  int BlockMask(short* mask) override { return s_.BlockMask(mask); }
  int Erase() override { return s_.Erase(); }
  int Program() override { return s_.Program(); }
  int Read() override { return s_.Read(); }
  int Verify() override { return s_.Verify(); }
  int EraseProgramVerify() override { return s_.EraseProgramVerify(); }
  const LibraryState& Record() const override { return SessionInternals::Record(s_); }

 private:
  Session& s_;
};

// The states a caller can have brought a session into.
enum class Stage {
  kNothing,           // no port, no image
  kApplicationPort,   // the device's application found, its port open
  kBootConnection,    // a boot connection, no ID check yet
  kIdPassed,          // ... the ID check passed
  kImageLoaded,       // ... and an image loaded
  kImageAfterReset,   // the connection ended; ID check and image outlive it
  kOtherDefinition,   // an image loaded, then another definition put in force
};
constexpr Stage kStages[] = {Stage::kNothing,     Stage::kApplicationPort, Stage::kBootConnection,
                             Stage::kIdPassed,    Stage::kImageLoaded,     Stage::kImageAfterReset,
                             Stage::kOtherDefinition};

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::kNothing: return "Nothing";
    case Stage::kApplicationPort: return "ApplicationPort";
    case Stage::kBootConnection: return "BootConnection";
    case Stage::kIdPassed: return "IdPassed";
    case Stage::kImageLoaded: return "ImageLoaded";
    case Stage::kImageAfterReset: return "ImageAfterReset";
    case Stage::kOtherDefinition: return "OtherDefinition";
  }
  return "?";
}

// A sealed parameter block.
std::vector<std::uint8_t> SealedBlock() {
  std::vector<std::uint8_t> block(QUILLON_PARAMETER_BLOCK_SIZE, 0x5A);
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i + 2 < block.size(); ++i) sum = static_cast<std::uint16_t>(sum + block[i]);
  block[block.size() - 2] = static_cast<std::uint8_t>(sum & 0xFF);
  block[block.size() - 1] = static_cast<std::uint8_t>(sum >> 8);
  return block;
}

// One call: `call` makes it on an Api (its port given).
struct Call {
  const char* name;
  std::function<int(Api&)> call;
};

const std::vector<Call>& Calls() {
  static const std::vector<Call> calls = [] {
    static std::vector<std::uint8_t> block = SealedBlock();
    static std::vector<std::uint8_t> spoiled = [] {
      auto b = SealedBlock();
      b[0] ^= 1;
      return b;
    }();
    static std::vector<unsigned char> out(QUILLON_PARAMETER_BLOCK_SIZE);
    static char text[4096];
    static int number;
    static short word;
    static const std::string file = [] {
      const std::string path = UniqueTempPath("quillon_gates") + ".mot";
      std::ofstream(path, std::ios::binary) << kS0 << kImage << kS8;
      return path;
    }();
    return std::vector<Call>{
        {"Probe", [](Api& a) { return a.Probe(&number, a.Port()); }},
        {"ProbeNull", [](Api& a) { return a.Probe(nullptr, a.Port()); }},
        {"ProbePortTooHigh", [](Api& a) { return a.Probe(&number, QUILLON_HIGHEST_PORT + 1); }},
        {"ProbePortNegative", [](Api& a) { return a.Probe(&number, -1); }},
        {"ProbeAtRate", [](Api& a) { return a.ProbeAtRate(&number, a.Port(), 38400); }},
        {"ProbeAtRateNegative", [](Api& a) { return a.ProbeAtRate(&number, a.Port(), -38400); }},
        {"Close", [](Api& a) { return a.CloseApplicationPort(); }},
        {"ReadParameters", [](Api& a) { return a.ReadParameterBlock(out.data()); }},
        {"ReadParametersNull", [](Api& a) { return a.ReadParameterBlock(nullptr); }},
        {"WriteParameters", [](Api& a) { return a.WriteParameterBlock(block.data()); }},
        {"WriteParametersSpoiled", [](Api& a) { return a.WriteParameterBlock(spoiled.data()); }},
        {"WriteParametersNull", [](Api& a) { return a.WriteParameterBlock(nullptr); }},
        {"Jump", [](Api& a) { return a.JumpToBootLoader(); }},
        {"Init", [](Api& a) { return a.OpenBootConnection(a.Port(), 0, kCode); }},
        {"InitPortZero", [](Api& a) { return a.OpenBootConnection(0, 0, kCode); }},
        {"InitProcessorWrapped", [](Api& a) { return a.OpenBootConnection(a.Port(), 0, 65536 + kCode); }},
        {"InitProcessorZero", [](Api& a) { return a.OpenBootConnection(a.Port(), 0, 0); }},
        {"SetDev", [](Api& a) { return a.SetProcessor(kCode); }},
        {"SetDevSeven", [](Api& a) { return a.SetProcessor(7); }},
        {"Vers", [](Api& a) { return a.ReadVersion(text); }},
        {"VersNull", [](Api& a) { return a.ReadVersion(nullptr); }},
        {"IdCheck", [](Api& a) { return a.CheckId(); }},
        {"Reset", [](Api& a) { return a.Reset(); }},
        {"State", [](Api& a) { return a.StateWord(&word); }},
        {"StateNull", [](Api& a) { return a.StateWord(nullptr); }},
        {"ReadFile", [](Api& a) { return a.LoadFile(file.c_str(), QUILLON_FORMAT_SRECORD); }},
        {"ReadFileNull", [](Api& a) { return a.LoadFile(nullptr, QUILLON_FORMAT_SRECORD); }},
        {"ProgLength", [](Api& a) { return a.ProgramLength(&number); }},
        {"ProgLengthNull", [](Api& a) { return a.ProgramLength(nullptr); }},
        {"AdrArea", [](Api& a) { return a.RangeListing(text); }},
        {"AdrAreaNull", [](Api& a) { return a.RangeListing(nullptr); }},
        {"BufLenAdr", [](Api& a) { return a.RangeListingSize(&number); }},
        {"BufLenAdrNull", [](Api& a) { return a.RangeListingSize(nullptr); }},
        {"BlkBel", [](Api& a) { return a.BlockMask(&word); }},
        {"BlkBelNull", [](Api& a) { return a.BlockMask(nullptr); }},
        {"Erase", [](Api& a) { return a.Erase(); }},
        {"Program", [](Api& a) { return a.Program(); }},
        {"Read", [](Api& a) { return a.Read(); }},
        {"Verify", [](Api& a) { return a.Verify(); }},
        {"ErPrVer", [](Api& a) { return a.EraseProgramVerify(); }},
    };
  }();
  return calls;
}

struct Case {
  Stage stage;
  std::size_t call;  // index in Calls()
};

std::vector<Case> EveryCallInEveryStage() {
  std::vector<Case> cases;
  for (const Stage stage : kStages) {
    for (std::size_t i = 0; i < Calls().size(); ++i) cases.push_back({stage, i});
  }
  return cases;
}

std::string CaseName(const Case& c) { return std::string(StageName(c.stage)) + "_" + Calls()[c.call].name; }

// What one call did.
struct Outcome {
  int code = 0;
  std::vector<std::uint8_t> written;
  std::uint64_t tookUs = 0;
  bool opened = false;      // an Open reached the line
  bool changed = false;     // the record changed
  bool portChanged = false;  // the line was opened or closed
};

class SessionGates : public SessionTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Brings `api` and the device behind its port into `stage` with real calls.
  void Enter(Api& api, Stage stage) {
    int found = 0;
    const int port = api.Port();
    const std::string path = UniqueTempPath("quillon_gates") + ".mot";
    std::ofstream(path, std::ios::binary) << kS0 << kImage << kS8;
    switch (stage) {
      case Stage::kNothing: break;
      case Stage::kApplicationPort: ASSERT_EQ(api.ProbeAtRate(&found, port, 38400), 0); break;
      case Stage::kBootConnection: ASSERT_EQ(api.OpenBootConnection(port, 0, kCode), 0); break;
      case Stage::kIdPassed:
      case Stage::kImageLoaded:
      case Stage::kImageAfterReset:
      case Stage::kOtherDefinition:
        ASSERT_EQ(api.OpenBootConnection(port, 0, kCode), 0);
        ASSERT_EQ(api.CheckId(), 0);
        if (stage == Stage::kIdPassed) break;
        ASSERT_EQ(api.LoadFile(path.c_str(), QUILLON_FORMAT_SRECORD), 0);
        if (stage == Stage::kImageAfterReset) {
          ASSERT_EQ(api.Reset(), 0);
        }
        if (stage == Stage::kOtherDefinition) {
          ASSERT_EQ(api.SetProcessor(1), 0);
        }
        break;
    }
  }

  Outcome RunOn(Api& api, SimulatedBoard& board, const Case& c) {
    Enter(api, c.stage);
    board.line.ClearLog();
    static LibraryState before;
    before = api.Record();
    const bool open = board.line.HostOpen();
    const int opens = platform_.Lines().OpenCalls();
    const std::uint64_t start = platform_.Clock().NowUs();
    Outcome outcome;
    outcome.code = Calls()[c.call].call(api);
    outcome.tookUs = platform_.Clock().NowUs() - start;
    outcome.written = board.line.HostWrittenBytes();
    outcome.opened = platform_.Lines().OpenCalls() != opens;
    outcome.portChanged = board.line.HostOpen() != open;
    outcome.changed = !SameState(before, api.Record());
    return outcome;
  }
};

TEST_P(SessionGates, TheSessionAnswersAsTheExport) {
  const Case& c = GetParam();
  SimulatedBoard& exportBoard = AddBoard(3, kCode, c.stage == Stage::kApplicationPort);
  SimulatedBoard& sessionBoard = AddBoard(5, kCode, c.stage == Stage::kApplicationPort);
  ExportApi exports;
  Session& session = NewSession();
  SessionApi sessionApi(session);

  const Outcome byExport = RunOn(exports, exportBoard, c);
  if (HasFailure()) return;
  const Outcome bySession = RunOn(sessionApi, sessionBoard, c);
  if (HasFailure()) return;

  EXPECT_EQ(bySession.code, byExport.code);
  EXPECT_EQ(bySession.written, byExport.written) << "the bytes on the line";
  EXPECT_EQ(bySession.tookUs, byExport.tookUs) << "the time the call took";
  EXPECT_EQ(bySession.opened, byExport.opened);
  EXPECT_EQ(bySession.changed, byExport.changed);
  // The exports' own refusals: a code of a gate or an argument that came
  // before any work.
  if (!byExport.opened && byExport.written.empty() && byExport.code != 0 && byExport.code != ERR_FILE) {
    EXPECT_FALSE(bySession.changed) << "a refusal changed the session";
    EXPECT_FALSE(bySession.portChanged) << "a refusal opened or closed the port";
    EXPECT_EQ(bySession.tookUs, 0u) << "a refusal waited";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, SessionGates, ::testing::ValuesIn(EveryCallInEveryStage()),
                         [](const auto& info) { return CaseName(info.param); });

// --- the operations beyond the exports --------------------------------------------

struct OwnGate {
  const char* name;
  std::function<int(Session&)> call;
  int expected[std::size(kStages)];  // by Stage
};

constexpr int NB = ERR_NO_BOOT, NID = ERR_NO_ID, NI = ERR_NO_IMAGE, F = ERR_FAILED;

const OwnGate kOwnGates[] = {
    // Nothing, ApplicationPort, BootConnection, IdPassed, ImageLoaded, ImageAfterReset, OtherDefinition
    {"ReadFlashPageNull", [](Session& s) { return s.ReadFlashPage(0x0FA0, nullptr); }, {NB, NB, NID, F, F, NB, F}},
    {"ReadFlashPageBeyond",
     [](Session& s) {
       std::uint8_t page[256];
       return s.ReadFlashPage(0x10000, page);
     },
     {NB, NB, NID, F, F, NB, F}},
    {"ReadFlashPageGates",
     [](Session& s) {
       std::uint8_t page[256];
       return s.ReadFlashPage(0x0FA0, page);
     },
     {NB, NB, NID, 0, 0, NB, 0}},
    {"EraseBlockHoldingGates", [](Session& s) { return s.EraseBlockHolding(0x0FA000); }, {NB, NB, NID, 0, 0, NB, 0}},
    {"EraseBlocksGates", [](Session& s) { return s.EraseBlocks(BlockSet(1u << 3)); }, {NID, NID, NID, NI, 0, NB, NI}},
    {"EraseBlocksOutsideImage", [](Session& s) { return s.EraseBlocks(BlockSet(1u << 4)); },
     {NID, NID, NID, NI, F, NB, NI}},
    {"ProgramBlocksGates", [](Session& s) { return s.ProgramBlocks(BlockSet(1u << 3)); },
     {NID, NID, NID, NI, 0, NB, NI}},
    {"LoadImageGates",
     [](Session& s) { return s.LoadImage(*ImageOf(kImage, kCode)); },
     {NB, NB, 0, 0, 0, NB, ERR_FILE}},
};

struct OwnCase {
  Stage stage;
  std::size_t gate;
};

std::vector<OwnCase> EveryOwnGateInEveryStage() {
  std::vector<OwnCase> cases;
  for (const Stage stage : kStages) {
    for (std::size_t i = 0; i < std::size(kOwnGates); ++i) cases.push_back({stage, i});
  }
  return cases;
}

class OwnGates : public SessionTest, public ::testing::WithParamInterface<OwnCase> {};

TEST_P(OwnGates, RefuseInTheirOrderWithoutAByteSent) {
  const OwnCase& c = GetParam();
  const OwnGate& gate = kOwnGates[c.gate];
  const int stageIndex = static_cast<int>(c.stage);
  SimulatedBoard& board = AddBoard(5, kCode, c.stage == Stage::kApplicationPort);
  Session& session = NewSession();
  SessionApi api(session);
  int found = 0;
  const std::string path = UniqueTempPath("quillon_gates") + ".mot";
  std::ofstream(path, std::ios::binary) << kS0 << kImage << kS8;
  switch (c.stage) {
    case Stage::kNothing: break;
    case Stage::kApplicationPort: ASSERT_EQ(session.ProbeAtRate(&found, 5, 38400), 0); break;
    case Stage::kBootConnection: ASSERT_EQ(session.OpenBootConnection(5, 0, kCode), 0); break;
    default:
      ASSERT_EQ(session.OpenBootConnection(5, 0, kCode), 0);
      ASSERT_EQ(session.CheckId(), 0);
      if (c.stage == Stage::kIdPassed) break;
      ASSERT_EQ(session.LoadFile(path.c_str(), QUILLON_FORMAT_SRECORD), 0);
      if (c.stage == Stage::kImageAfterReset) {
        ASSERT_EQ(session.Reset(), 0);
      }
      if (c.stage == Stage::kOtherDefinition) {
        ASSERT_EQ(session.SetProcessor(1), 0);
      }
  }
  board.line.ClearLog();
  static LibraryState before;
  before = api.Record();
  const int opens = platform_.Lines().OpenCalls();
  const std::uint64_t start = platform_.Clock().NowUs();

  const int code = gate.call(session);

  EXPECT_EQ(code, gate.expected[stageIndex]);
  const bool loadRan = std::string(gate.name) == "LoadImageGates" && code != ERR_NO_BOOT;
  if (code != 0 && !loadRan) {
    EXPECT_TRUE(board.line.Log().empty()) << "a refusal reached the line";
    EXPECT_EQ(platform_.Lines().OpenCalls(), opens);
    EXPECT_TRUE(SameState(before, api.Record())) << "a refusal changed the session";
    EXPECT_EQ(platform_.Clock().NowUs(), start) << "a refusal waited";
  }
}

INSTANTIATE_TEST_SUITE_P(BeyondTheExports, OwnGates, ::testing::ValuesIn(EveryOwnGateInEveryStage()),
                         [](const auto& info) {
                           return std::string(StageName(info.param.stage)) + "_" + kOwnGates[info.param.gate].name;
                         });

}  // namespace
}  // namespace quillon::testing
