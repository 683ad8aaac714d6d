// The firmware's conversation with a BMC we did not write: OpenIPMI's ipmi_sim, reached over its VM
// serial interface (the protocol QEMU's external BMC speaks) through the board's bmc.external. The
// simulator logs every request it receives; that log, not our own report, is what is checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace {

using nlohmann::json;
using sim::testing::RunCommand;

// A loopback port nothing listens on now, of the given socket type.
int FreeLoopbackPort(int type) {
  const int probe = ::socket(AF_INET, type, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// ipmi_sim with a configuration of its own: one BMC at IPMB 0x20, a LAN channel for ipmitool and a
// VM serial interface for the firmware, logging every message it receives.
class IpmiSim {
 public:
  explicit IpmiSim(const std::filesystem::path& directory)
      : directory_(directory), serial_port_(FreeLoopbackPort(SOCK_STREAM)), lan_port_(FreeLoopbackPort(SOCK_DGRAM)) {
    std::filesystem::create_directories(directory / "state");
    std::ofstream(directory / "lan.conf") << "name \"boardsim-oracle\"\n"
                                          << "set_working_mc 0x20\n"
                                          << "  startlan 1\n"
                                          << "    addr 127.0.0.1 " << lan_port_ << "\n"
                                          << "    priv_limit admin\n"
                                          << "    allowed_auths_admin md5 straight\n"
                                          << "    guid a123456789abcdefa123456789abcdef\n"
                                          << "  endlan\n"
                                          << "  serial 15 127.0.0.1 " << serial_port_ << " codec VM\n"
                                          << "user 2 true \"oracle\" \"oracle-pass\" admin 10 md5 straight\n";
    std::ofstream(directory / "commands") << "debug msg\n"
                                          << "mc_setbmc 0x20\n"
                                          << "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02\n"
                                          << "mc_enable 0x20\n";
    int input[2];
    if (::pipe(input) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Its console reads standard input: an open pipe that never speaks keeps it running.
      ::dup2(input[0], 0);
      const int log = ::open((directory / "ipmi_sim.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::close(input[1]);
      ::execlp("ipmi_sim", "ipmi_sim", "-c", (directory / "lan.conf").c_str(), "-f", (directory / "commands").c_str(), "-s",
               (directory / "state").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(input[0]);
    console_ = input[1];
  }
  ~IpmiSim() { Stop(); }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(console_);
    pid_ = -1;
  }

  bool Started() const { return pid_ > 0; }
  int SerialPort() const { return serial_port_; }
  std::string Ipmitool(const std::string& command) const {
    return "ipmitool -I lanplus -C 3 -H 127.0.0.1 -p " + std::to_string(lan_port_) + " -U oracle -P oracle-pass " + command;
  }
  std::string Log() const { return sim::testing::ReadTextFile(directory_ / "ipmi_sim.log"); }

 private:
  std::filesystem::path directory_;
  int serial_port_;
  int lan_port_;
  pid_t pid_ = -1;
  int console_ = -1;
};

struct Request {
  unsigned netfn;
  unsigned cmd;
  std::string data;  // upper-case hex bytes, as the report writes them

  bool operator==(const Request&) const = default;
};

void PrintTo(const Request& request, std::ostream* out) {
  *out << std::hex << request.netfn << "/" << request.cmd << " [" << request.data << "]";
}

// The requests ipmi_sim received on the system interface (channel 15), in order.
std::vector<Request> ReceivedOnSystemInterface(const std::string& log) {
  std::vector<Request> requests;
  const std::regex header(R"(channel=15 netfn=0x([0-9a-f]+) cmd=0x([0-9a-f]+))");
  // Its console starts each line with a carriage return.
  std::string text = log;
  std::erase(text, '\r');
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, header)) continue;
    Request request{static_cast<unsigned>(std::stoul(match[1], nullptr, 16)), static_cast<unsigned>(std::stoul(match[2], nullptr, 16)),
                    ""};
    std::getline(lines, line);  // the requester's LUN and sequence
    const std::streampos before = lines.tellg();
    if (std::getline(lines, line) && std::regex_match(line, std::regex(R"(( [0-9a-f]{2})+\s*)"))) {
      for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      request.data = line.substr(1, line.find_last_not_of(' '));
    } else {
      lines.seekg(before);
    }
    requests.push_back(request);
  }
  return requests;
}

TEST(IpmiSimOracle, TheFirmwaresConversationWithABmcThatKnowsNoneOfItsOemCommands) {
  sim::testing::TempDir directory("ipmi-sim-oracle");
  IpmiSim bmc(directory.path());
  ASSERT_TRUE(bmc.Started());
  // ipmitool over RMCP+ (cipher suite 3, which ipmi_sim offers) on loopback sees the same BMC alive, before and after the firmware's turn.
  bool alive = false;
  for (int attempt = 0; attempt < 50 && !alive; ++attempt) {
    alive = RunCommand(bmc.Ipmitool("mc info")).out.find("Manufacturer ID") != std::string::npos;
    if (!alive) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(alive) << "ipmitool never reached ipmi_sim:\n" << bmc.Log();

  json board = json::parse(RunCommand(std::string(BOARDSIM_PATH) + " show-default").out);
  board["name"] = "external-bmc";
  board["bmc"]["external"] = {{"host", "127.0.0.1"}, {"port", bmc.SerialPort()}};
  std::ofstream(directory.path() / "board.json") << board.dump();
  const auto boot = RunCommand(std::string(BOARDSIM_PATH) + " boot --json --board " + (directory.path() / "board.json").string());
  ASSERT_EQ(boot.exit_code, 0) << boot.err;
  EXPECT_THAT(RunCommand(bmc.Ipmitool("mc info")).out, ::testing::HasSubstr("Manufacturer ID"));
  bmc.Stop();

  // The early phase mark; the private-bus register write, retried while the BMC refuses it (five
  // tries); then sixteen writes of item 0x51 each time the confirmation runs, never read back since
  // no write succeeds: when the transport appears and at the port-split hook's one call. Ready to
  // boot clears the item and marks the phase.
  std::vector<Request> expected = {{0x30, 0x70, "DF 00"}};
  for (int i = 0; i < 5; ++i) expected.push_back({0x06, 0x52, "0D 62 00 0F 26"});
  for (int i = 0; i < 32; ++i) expected.push_back({0x30, 0x70, "C2 51 00 01 00"});
  expected.push_back({0x30, 0x70, "C2 51 00 00 00"});
  expected.push_back({0x30, 0x70, "DF 01"});
  const std::vector<Request> received = ReceivedOnSystemInterface(bmc.Log());
  EXPECT_EQ(received, expected) << bmc.Log();

  // The firmware saw ipmi_sim's answer to each: completion code 0xC1, invalid command.
  const json messages = json::parse(boot.out)["bmc"]["messages"];
  ASSERT_EQ(messages.size(), expected.size());
  for (size_t index = 0; index < messages.size(); ++index) {
    EXPECT_EQ(messages[index]["data"], expected[index].data) << index;
    EXPECT_EQ(messages[index]["completion"], 0xC1) << index;
  }
}

// A BMC that cannot be reached is a problem of the board's inputs, found before the boot starts:
// exit status 2, the board file and field named, nothing printed.
TEST(IpmiSimOracle, ABmcThatIsNotThereIsRefusedBeforeTheBoot) {
  sim::testing::TempDir directory("ipmi-sim-absent");
  json board = {{"name", "absent-external-bmc"},
                {"bmc", {{"external", {{"host", "127.0.0.1"}, {"port", FreeLoopbackPort(SOCK_STREAM)}}}}}};
  std::ofstream(directory.path() / "board.json") << board.dump();
  const std::string file = (directory.path() / "board.json").string();
  for (const std::string& command : {std::string(" boot --board "), std::string(" locate 0x100 --board ")}) {
    const auto run = RunCommand(std::string(BOARDSIM_PATH) + command + file);
    EXPECT_EQ(run.exit_code, 2) << command;
    EXPECT_TRUE(run.out.empty()) << command;
    EXPECT_THAT(run.err, ::testing::HasSubstr(file + ": bmc.external: cannot connect to 127.0.0.1:")) << command;
    EXPECT_THAT(run.err, ::testing::HasSubstr("Connection refused")) << command;
  }
}

}  // namespace
