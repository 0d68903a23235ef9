// vintrax-devsim in real time: start the program, open its link as a serial
// port with termios, talk to the device, stop it with signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The program running in a scratch folder of its own.
class Program {
 public:
  explicit Program(const std::string& name) {
    dir_ = fs::temp_directory_path() / ("devsim-pty-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    link_ = (dir_ / "dev" / "com3").string();
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    fs::remove_all(dir_);
  }

  const std::string& Link() const { return link_; }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Starts it and waits for its "ready" line.
  bool Start(std::vector<std::string> args) {
    args.insert(args.begin(), {DEVSIM_PROGRAM, link_});
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipeFds[1], STDOUT_FILENO);
      close(pipeFds[0]);
      close(pipeFds[1]);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(pipeFds[1]);
    out_ = pipeFds[0];
    std::string line;
    const std::int64_t deadline = NowMs() + 5000;
    while (line.find('\n') == std::string::npos && NowMs() < deadline) {
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    return line == "ready " + link_ + "\n";
  }

  void Signal(int signalNumber) const { kill(pid_, signalNumber); }

  // SIGTERM, then the exit status (-1 if it does not end within 5 s).
  int Stop() {
    kill(pid_, SIGTERM);
    const std::int64_t deadline = NowMs() + 5000;
    while (NowMs() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  fs::path dir_;
  std::string link_;
  pid_t pid_ = -1;
  int out_ = -1;
};

// The host end: the link opened as a serial port, raw 8N1.
class Port {
 public:
  Port(const std::string& path, speed_t speed) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return;
    SetSpeed(speed);
    tcflush(fd_, TCIOFLUSH);
  }
  ~Port() {
    if (fd_ >= 0) close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }

  void SetSpeed(speed_t speed) {
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  void Send(const Bytes& bytes) const {
    tcflush(fd_, TCIFLUSH);
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void Purge() const { tcflush(fd_, TCIOFLUSH); }
  // Up to `n` bytes, waiting at most `timeoutMs`.
  Bytes Receive(std::size_t n, int timeoutMs) const {
    Bytes bytes;
    const std::int64_t deadline = NowMs() + timeoutMs;
    while (bytes.size() < n) {
      const std::int64_t left = deadline - NowMs();
      if (left <= 0) break;
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      std::uint8_t buffer[2048];
      const ssize_t got = read(fd_, buffer, std::min(sizeof buffer, n - bytes.size()));
      if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
  }
  Bytes Exchange(const Bytes& bytes, std::size_t n, int timeoutMs) const {
    Send(bytes);
    return Receive(n, timeoutMs);
  }

 private:
  int fd_ = -1;
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DevsimProgram, ApplicationAnswersThroughThePtyAndTheFlashIsDumpedAtExit) {
  Program program("application");
  const std::string flashOut = program.PathOf("flash.bin");
  ASSERT_TRUE(program.Start({"--flash-out", flashOut}));
  ASSERT_TRUE(fs::is_symlink(program.Link()));
  {
    Port port(program.Link(), B38400);
    ASSERT_TRUE(port.Ok());
    const Bytes answer = port.Exchange(Text("A"), 16, 2000);
    EXPECT_EQ(std::string(answer.begin(), answer.end()).substr(0, 8), "COMMAND:");

    const Bytes block = port.Exchange(Text("*para:bin?\r"), 1024, 3000);
    ASSERT_EQ(block.size(), 1024u);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 22), "DEVSIM PARAMETER BLOCK");
    unsigned sum = 0;
    for (std::size_t i = 0; i < 1022; ++i) sum += block[i];
    EXPECT_EQ(sum & 0xFFFF, static_cast<unsigned>(block[1022] | (block[1023] << 8)));
  }
  EXPECT_EQ(program.Stop(), 0);
  EXPECT_EQ(ReadFile(flashOut), Bytes(0x80000, 0xFF));  // M16C/62P, blank
  EXPECT_FALSE(fs::exists(fs::symlink_status(program.Link())));
}

TEST(DevsimProgram, ApplicationIgnoresAProbeAtAnotherSpeed) {
  Program program("speed");
  ASSERT_TRUE(program.Start({"--app-baud", "115200"}));
  Port port(program.Link(), B38400);
  ASSERT_TRUE(port.Ok());
  EXPECT_TRUE(port.Exchange(Text("A"), 16, 300).empty());
  port.SetSpeed(B115200);
  const Bytes answer = port.Exchange(Text("A"), 16, 2000);
  EXPECT_EQ(std::string(answer.begin(), answer.end()), "COMMAND: ready\r\n");
  EXPECT_EQ(program.Stop(), 0);
}

// A purge of the host's output drops what has not begun to go out: the
// device hears only the first bytes of the command and does not answer.
TEST(DevsimProgram, HostPurgeDropsBytesNotYetOnTheWire) {
  Program program("purge");
  ASSERT_TRUE(program.Start({"--app-baud", "1200"}));
  Port port(program.Link(), B1200);
  ASSERT_TRUE(port.Ok());
  port.Send(Text("*para:bin?\r"));  // 91.7 ms on the wire at 1200 baud
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // some 3 bytes out
  port.Purge();
  EXPECT_TRUE(port.Receive(1024, 600).empty());
  port.Send(Text("\r"));  // ends whatever the device made of the remains
  const Bytes answer = port.Exchange(Text("A"), 16, 2000);
  EXPECT_EQ(std::string(answer.begin(), answer.end()), "COMMAND: ready\r\n");
  EXPECT_EQ(program.Stop(), 0);
}

TEST(DevsimProgram, BootLoaderProgramsAPageAndSigusr1WritesTheFlash) {
  Program program("boot");
  const std::string flashOut = program.PathOf("flash.bin");
  const std::string trace = program.PathOf("trace.txt");
  ASSERT_TRUE(program.Start({"--processor", "5", "--start-in-boot", "--id-code", "0102030405060A", "--flash-out",
                             flashOut, "--trace", trace}));
  Port port(program.Link(), B19200);
  ASSERT_TRUE(port.Ok());
  Bytes answer;
  for (int i = 0; i < 19 && answer.empty(); ++i) answer = port.Exchange({static_cast<std::uint8_t>(i == 0 ? 0xB0 : 0x00)}, 1, 10);
  ASSERT_EQ(answer, Bytes{0xB0});
  EXPECT_EQ(port.Exchange({0xB3}, 1, 100), Bytes{0xB3});
  port.SetSpeed(B115200);
  EXPECT_EQ(port.Exchange({0xB3}, 1, 100), Bytes{0xB3});
  EXPECT_EQ(port.Exchange({0x70}, 2, 1000), (Bytes{0x80, 0x00}));
  port.Send({0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0A});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(port.Exchange({0x70}, 2, 1000), (Bytes{0x80, 0x0C}));

  Bytes page(256);
  for (int i = 0; i < 256; ++i) page[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i ^ 0x3C);
  Bytes command = {0x41, 0x00, 0x0F};
  command.insert(command.end(), page.begin(), page.end());
  port.Send(command);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(port.Exchange({0x70}, 2, 1000), (Bytes{0x80, 0x0C}));
  EXPECT_EQ(port.Exchange({0xFF, 0x00, 0x0F}, 256, 2000), page);

  program.Signal(SIGUSR1);
  Bytes flash;
  const std::int64_t deadline = NowMs() + 3000;
  while (flash.size() != 0x10000 && NowMs() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flash = ReadFile(flashOut);
  }
  ASSERT_EQ(flash.size(), 0x10000u);  // M16C/26: 64 KiB
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 256), page);
  EXPECT_EQ(flash[0xFFDF], 0x01);  // the ID code given on the command line
  EXPECT_EQ(flash[0xFFFB], 0x0A);
  EXPECT_EQ(program.Stop(), 0);

  const Bytes text = ReadFile(trace);
  const std::string log(text.begin(), text.end());
  EXPECT_NE(log.find("F5 DF FF 0F 07 ** ** ** ** ** ** **"), std::string::npos) << log;
  EXPECT_NE(log.find("ID check addr=0FFFDF, 7 code bytes: accepted"), std::string::npos) << log;
  EXPECT_EQ(log.find("01 02 03 04 05 06 0A"), std::string::npos) << "the ID code is not traced";
  EXPECT_NE(log.find("speed now 115200 baud"), std::string::npos) << log;
}

}  // namespace
