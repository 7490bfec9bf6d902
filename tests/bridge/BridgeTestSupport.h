// Shared pieces of the bridge tests: a private ports directory, a stand-in board
// on a registered pseudo-terminal that records requests and answers from a
// script, vkit-serial as a child process, and the captured debug messages.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Pty.h"

namespace bridgetest {

// Bytes as a string (NUL bytes included).
std::string B(std::initializer_list<int> bytes);
// "05 21 00 ..." for readable failure messages.
std::string Hex(const std::string& bytes);

// Debug messages written since the last ClearMessages().
std::vector<std::string> Messages();
void ClearMessages();
bool HasMessage(const std::string& prefix);

// A private virtual ports directory, listing only virtual ports; closes the
// bridge singletons afterwards so every case starts closed.
class PortsDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<testsupport::VirtualPortsSandbox> ports_;
    std::string dir_;
};

// An independent bridge board: a pseudo-terminal registered with the given
// USB ids whose thread records each complete request and writes what the
// responder returns (empty: stays silent).
class StandIn {
  public:
    enum class Framing { Text, Packet };  // requests end at CR/LF, or by length byte
    using Responder = std::function<std::string(const std::string& request)>;

    StandIn(Framing framing, uint16_t vid, uint16_t pid, const std::string& name, Responder r);
    ~StandIn();
    std::vector<std::string> Requests();
    const std::string& Path() const { return path_; }
    // Replies go out one byte at a time with this gap (a reply in fragments).
    void SetByteGapMs(int ms) { byteGapMs_ = ms; }
    // Stops taking input: the client's writes fill the terminal and stall.
    void StopReading() { reading_ = false; }
    // The board goes away: its terminal hangs up, as a USB board's port does
    // when it is pulled.
    void Unplug();

  private:
    void Run();
    Framing framing_;
    Responder responder_;
    platform::Pty pty_;
    std::string entry_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{true};
    std::atomic<int> byteGapMs_{0};
    std::thread thread_;
};

// The packet board's side of openPort: mode notice and acknowledgement for
// the switch line, "created" for each object, a bare acknowledgement else.
std::string PacketBoardReply(const std::string& request);

// vkit-serial serving `board`; stopped with SIGTERM.
class VkitSerial : public testsupport::VkitSerialProcess {
  public:
    explicit VkitSerial(const std::string& board) : VkitSerialProcess(board) {
        EXPECT_TRUE(Started()) << "vkit-serial --board " << board << " printed no path";
    }
};

// Process CPU time (user + system) in milliseconds.
double CpuMs();

// Runs `exchange`, which must fail by waiting out a silent board, and checks
// that the wait cost a small share of its time in CPU (a spinning wait costs
// all of it).
void ExpectCheapFailedWait(const std::function<bool()>& exchange);

// Register reads as table entries for either bridge class; the out value starts
// as 0xA5 so a case sees what the read left there.
template <class Bridge>
std::function<bool(Bridge*, long&)> ReadByteOp(uint8_t address, uint8_t reg) {
    return [=](Bridge* b, long& v) {
        uint8_t x = 0xA5;
        bool ok = b->busReadByte(address, reg, x);
        v = x;
        return ok;
    };
}
template <class Bridge>
std::function<bool(Bridge*, long&)> ReadWordOp(uint8_t address, uint8_t reg) {
    return [=](Bridge* b, long& v) {
        uint16_t x = 0xA5A5;
        bool ok = b->busReadWord(address, reg, x);
        v = x;
        return ok;
    };
}

}  // namespace bridgetest
