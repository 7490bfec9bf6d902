/*
 * Test helpers shared by the bridge tests. Qt debug output is captured into a mutex-guarded list
 * that cases read and clear. PortsDirTest gives each case a private virtual ports sandbox and
 * closes both bridge singletons afterwards. StandIn plays a board on a registered pseudo-terminal:
 * a thread frames requests, records them and writes the responder's reply. main creates the
 * QCoreApplication and installs the capture before any test runs.
 */
#include "BridgeTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>

#include "WrenComm.h"
#include "WrenCommBridge.h"
#include "platform/PortLister.h"

namespace bridgetest {

namespace {

// The handler can run on any thread that logs, so every access takes this mutex.
std::mutex g_messagesMutex;
std::vector<std::string> g_messages;

// Type and context are ignored and only the text is kept; as the installed handler it replaces
// Qt's default output.
void CaptureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    g_messages.push_back(text.toStdString());
}

}  // namespace

// Each int is converted to char, so NUL bytes and values above 0x7F are kept: B({0x02, 0x00,
// 0x21}) is three bytes long.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

std::string Hex(const std::string& bytes) {
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        // Four bytes hold two hex digits, the space and the terminator.
        std::snprintf(b, sizeof b, "%02X ", c);
        s += b;
    }
    // Drops the trailing space: {0x05, 0x21} gives "05 21", and empty input gives "".
    if (!s.empty()) s.pop_back();
    return s;
}

// Returns a copy, so callers iterate without holding the lock.
std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    return g_messages;
}

void ClearMessages() {
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    g_messages.clear();
}

// rfind at position 0 is a starts-with test.
bool HasMessage(const std::string& prefix) {
    for (const std::string& m : Messages())
        if (m.rfind(prefix, 0) == 0) return true;
    return false;
}

void PortsDirTest::SetUp() {
    ports_ = std::make_unique<testsupport::VirtualPortsSandbox>();
    // A failed ASSERT in SetUp stops the case before its body runs.
    ASSERT_TRUE(ports_->Ok());
    dir_ = ports_->Path();
    ClearMessages();
}

void PortsDirTest::TearDown() {
    // The singletons outlive each case, so both are closed before the sandbox is destroyed.
    WrenComm::instance()->closePort();
    WrenCommBridge::instance()->closePort();
    ports_.reset();
}

StandIn::StandIn(Framing framing, uint16_t vid, uint16_t pid, const std::string& name, Responder r)
    : framing_(framing), responder_(std::move(r)) {
    EXPECT_TRUE(pty_.Open());
    path_ = pty_.SlavePath();
    platform::PortInfo info;
    info.path = pty_.SlavePath();
    info.description = "stand-in bridge";
    info.vid = vid;
    info.pid = pid;
    info.hasUsbIds = true;
    entry_ = platform::RegisterVirtualPort(name, info);
    EXPECT_FALSE(entry_.empty());
    // The thread starts last, once the terminal is open and registered, because Run uses pty_.
    thread_ = std::thread([this] { Run(); });
}

StandIn::~StandIn() {
    Unplug();
}

void StandIn::Unplug() {
    // stop_ is set before the join so Run leaves its loop, and the terminal closes only after
    // that; a second call skips the join and the unregistering.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    pty_.Close();
    if (!entry_.empty()) platform::UnregisterVirtualPort(entry_);
    entry_.clear();
}

std::vector<std::string> StandIn::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void StandIn::Run() {
    std::string pending;
    uint8_t buf[512];
    while (!stop_) {
        if (!reading_) {
            // While not reading, the client's bytes stay in the terminal.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Short waits let Run notice stop_ within about 10 ms.
        if (!pty_.WaitReadable(10)) continue;
        long n = pty_.Read(buf, sizeof buf);
        for (long i = 0; i < n; ++i) {
            pending.push_back(static_cast<char>(buf[i]));
            bool complete = framing_ == Framing::Text
                                ? (buf[i] == '\r' || buf[i] == '\n')
                                : pending.size() == static_cast<unsigned char>(pending[0]) + 1u;
            if (!complete) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded before the responder runs, so Requests() sees it even while a responder
                // sleeps.
                requests_.push_back(pending);
            }
            std::string reply = responder_(pending);
            pending.clear();
            const auto* out = reinterpret_cast<const uint8_t*>(reply.data());
            if (byteGapMs_ == 0) {
                if (!reply.empty()) pty_.Write(out, reply.size());
                continue;
            }
            // stop_ is checked per byte so a slow fragmented reply does not hold up Unplug.
            for (size_t k = 0; k < reply.size() && !stop_; ++k) {
                if (k) std::this_thread::sleep_for(std::chrono::milliseconds(byteGapMs_));
                pty_.Write(out + k, 1);
            }
        }
    }
}

std::string PacketBoardReply(const std::string& request) {
    if (request.size() < 2) return std::string();
    const int code = static_cast<unsigned char>(request[1]);
    // Two packets: a three-byte mode notice, then the acknowledgement "02 00 2F".
    if (code == '/') return B({0x03, 0x00, '!', 0x01, 0x02, 0x00, '/'});
    // A bare acknowledgement echoing the request code.
    return B({0x02, 0x00, code});
}

double CpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // For 1 s 200000 µs user and 0 s 300000 µs system time: 1000 + 500 = 1500 ms.
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

void ExpectCheapFailedWait(const std::function<bool()>& exchange) {
    double cpu0 = CpuMs();
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(exchange());
    double cpu = CpuMs() - cpu0;
    EXPECT_GE(t.elapsed(), 550);
    // For a 600 ms wait the CPU must stay under 240 ms.
    EXPECT_LT(cpu, 0.4 * t.elapsed()) << "cpu " << cpu << " ms over " << t.elapsed() << " ms";
}

}  // namespace bridgetest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The bridges process queued events while they wait, as on the GUI thread.
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(bridgetest::CaptureMessage);
    return RUN_ALL_TESTS();
}
