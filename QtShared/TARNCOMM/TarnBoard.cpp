// Board connection and discovery, library initialisation.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "Log.h"
#include "TARNCOMM.h"
#include "TarnLibrary.h"
#include "platform/PortLister.h"

namespace {
// Revision number written into the compile-time options block of the listing, shown with at least
// four hex digits.
constexpr unsigned kTarncommRevision = 0x10185;
// Highest COMn number the serial search accepts; SearchRS232 indexes its candidate array by n from
// 1 to this value, so element 0 is never used.
constexpr int kMaxComPort = 20;
// Counts Attach calls less Detach calls. EnsureLibraryInit attaches only while it is zero, and
// Detach never takes it below zero.
unsigned g_referenceCount = 0;
}  // namespace

// Starts at the null connection so every exported call can dereference it before any board is
// found; within this code only MakeActive points it elsewhere, always at one of the three
// singletons.
Connection* Active_Connection = &tarn::TheNullConnection();
// When true, Connect searches for a board; when false, it only re-opens the port of the active
// connection. Set by TarnBoardAutoPort.
bool bAutoPortFlag = true;

namespace tarn {

// Recursive, so a thread that already holds it can lock it again, as happens when an exported call
// calls another exported call. It is never deleted, so it outlives static destruction and the exit
// handler.
std::recursive_mutex& ApiMutex() {
    static auto* m = new std::recursive_mutex;  // never destroyed, like the connections
    return *m;
}

// Each connection is built on first use and never destroyed, so its address stays fixed for the
// identity comparisons with Active_Connection and stays valid while exit handlers run.
Null_Connection& TheNullConnection() {
    static Null_Connection* c = new Null_Connection;
    return *c;
}
RS232_Connection& TheRS232Connection() {
    static RS232_Connection* c = new RS232_Connection;
    return *c;
}
USB_Connection& TheUSBConnection() {
    static USB_Connection* c = new USB_Connection;
    return *c;
}

// vsnprintf returns the untruncated length, so output longer than 511 characters is cut to the 511
// that fit in the buffer; an encoding error gives an empty string.
std::string Format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return std::string();
    return std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// Returns before formatting when neither console nor debug-file tracing is on. Messages longer
// than 511 characters are cut.
void LibTrace(const char* fmt, ...) {
    if (!TraceToConsole() && !TraceToDebugFile()) return;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    debug_printf(TARNCOMM_TRACE_PREFIX "%s", buf);
}

// Writes one listing entry with an empty tag and no data bytes; timeStamped chooses whether it
// carries a time stamp.
void ListingComment(const std::string& text, bool blankLineFirst, bool timeStamped) {
    if (blankLineFirst) WriteListingBlankLine();
    WriteListingEntry(timeStamped, "", nullptr, 0, text);
}

void ListingAndTrace(const std::string& text) {
    ListingComment(text, true, true);
    LibTrace("%s", text.c_str());
}

// Board-level events such as connect, disconnect and reset are set off in the listing by a blank
// line, a time stamp and the '--- ! ---' tag.
void ListingBoardEvent(const std::string& text) {
    WriteListingBlankLine();
    WriteListingEntry(true, "--- ! ---", nullptr, 0, text);
}

namespace {

// Exit handler registered by Attach. It closes the serial port before the three logs.
void Detach() {
    if (g_referenceCount > 0) --g_referenceCount;
    LibTrace("DllEntryPoint(DLL_PROCESS_DETACH) reference_count decreased to %u", g_referenceCount);
    // D2XX handles are left to the process exit: the driver library's own state
    // may already be gone by the time exit handlers run. A serial port needs no
    // driver library, and closing it removes its lock file, which the exit
    // alone would leave behind for the next opener to judge stale.
    TheRS232Connection().Close();
    CommentLog().Close();
    ListingLog().Close();
    DebugLog().Close();
}

// Counts the attach, opens the logs, writes the options block to both trace and listing, loads the
// USB driver library and only then registers Detach.
void Attach() {
    ++g_referenceCount;
    // The logs are created before the exit handler is registered, so they
    // outlive it.
    CommentLog();
    ListingLog();
    DebugLog();
    LibTrace("DllEntryPoint(DLL_PROCESS_ATTACH) reference_count increased to %u", g_referenceCount);
    // Each line goes to the trace and also to the listing, with no blank line and no time stamp.
    const std::string lines[] = {
        "compile-time options:",
        Format("TARNCOMM_REVISION=0x%4.4X", kTarncommRevision),
        "DEBUG_LOG_LST_FILE =undefined",
        "DEBUG_LOG_FILE =undefined",
        Format("source file %s, built %s %s", __FILE__, __DATE__, __TIME__),
        Format("compiler %s", __VERSION__),
        "DEBUG_TO_CONSOLE =undefined",
        "_ATL_VER =undefined",
        "_MANAGED =undefined",
        "DOT_NET_SUPPORT =undefined",
        "GUI = undefined",
    };
    for (const auto& line : lines) {
        LibTrace("%s", line.c_str());
        ListingComment(line, false, false);
    }
    // Loaded here so that Connect and SearchUSB can check whether the driver library is present
    // before any search.
    CreateTheFTDIdll();
    std::atexit(Detach);
}

}  // namespace

// Called at the top of nearly every exported function, so whichever one runs first initialises the
// library. It has no lock of its own.
void EnsureLibraryInit() {
    if (g_referenceCount == 0) Attach();
}

}  // namespace tarn

using namespace tarn;

namespace {

// The first `max` characters of `text` for a listing comment, with control
// characters written as C escapes: a banner usually ends in CR LF, which would
// otherwise break its listing line in two.
std::string OneLine(const char* text, size_t max) {
    std::string out;
    // Stops at max input characters or at the terminator. Escapes can make the output longer than
    // max: 'OK\r\n' becomes the six characters OK\r\n.
    for (size_t i = 0; i < max && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7F)
            out += Format("\\x%2.2x", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool Contains(const std::string& s, const char* what) {
    return s.find(what) != std::string::npos;
}

// Traces the pointer before and after the switch. The %4.4lx format pads to four hex digits and
// truncates nothing.
void MakeActive(Connection& c, const char* what) {
    LibTrace("%s", what);
    LibTrace("Active_Connection was 0x%4.4lx",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(Active_Connection)));
    Active_Connection = &c;
    LibTrace("Active_Connection=0x%4.4lx",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(Active_Connection)));
}

// Tries the USB device indices the driver reports, in order, and stops at the first one that
// opens.
bool SearchUSB() {
    FTDI_DLL& dll = *CreateTheFTDIdll();
    if (!dll.Loaded()) {
        LibTrace("USB device driver not loaded...");
        return false;
    }
    // FTDI's Linux library lists vendor 0x0403 only, unless told the kit's own pair.
    dll.FT_SetVIDPID(0x0B6A, 0x434D);
    // If the count query fails, index 0 is still tried. If the query succeeds and reports zero
    // devices, nothing is tried.
    FT_DWORD devices = 1;
    if (dll.FT_ListDevices(&devices, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) devices = 1;
    for (FT_DWORD i = 0; i < devices; ++i) {
        if (TheUSBConnection().Try_Open_Port(i)) {
            MakeActive(TheUSBConnection(), "Got a USB connection.");
            return true;
        }
    }
    return false;
}

// Serial candidates from the platform port lister, numbered COM1, COM2, ... in
// its order (real ports, then the virtual ports directory). The search's
// progress goes to the debug trace only: a program using the library keeps its
// standard output to itself.
bool SearchRS232() {
    bool candidate[kMaxComPort + 1] = {};
    int preferred = -1;
    for (const auto& p : platform::ListSerialPorts()) {
        LibTrace("EnumeratePortsNext found serial port %s", p.comName.c_str());
        LibTrace("strFriendlyName = %s", p.friendlyName.c_str());
        // Takes the number after the first three characters of the name, so 'COM7' gives 7. A
        // shorter name, or one with no digits there, gives 0 and is rejected just below.
        const long n = p.comName.size() > 3 ? std::strtol(p.comName.c_str() + 3, nullptr, 10) : 0;
        // A number above 256 ends the whole scan rather than skipping that one port.
        if (n > 256) break;
        if (n < 1 || n > kMaxComPort) {
            LibTrace("This software only accepts COM1-COM%d", kMaxComPort);
            continue;
        }
        candidate[n] = true;
        // A Bluetooth port is dropped as a candidate. If its name also matches the preferred name,
        // the next test marks it again and makes it preferred, and the last such port wins.
        if (Contains(p.friendlyName, "Bluetooth") || Contains(p.comName, "Bluetooth") ||
            Contains(p.friendlyName, "BT ") || Contains(p.comName, "BT ")) {
            candidate[n] = false;
            LibTrace("*** skip this port ***");
        }
        if (Contains(p.friendlyName, "Orvane") || Contains(p.comName, "Orvane")) {
            candidate[n] = true;
            preferred = static_cast<int>(n);
            LibTrace("+++ prefer this port +++");
        }
    }
    RS232_Connection& serial = TheRS232Connection();
    // The preferred port is tried first, using the carriage-return probe. COMn is opened as port
    // index n-1.
    if (preferred > 0) {
        LibTrace("Testing COM%d", preferred);
        if (serial.Try_Open_Port_Send_CR(static_cast<uint32_t>(preferred - 1))) {
            MakeActive(serial, "Got an RS232 connection.");
            return true;
        }
    }
    // Next, every candidate is tried in number order with the plain open. This includes the
    // preferred port, which gets a second attempt here if the first one failed.
    for (int n = 1; n <= kMaxComPort; ++n) {
        if (!candidate[n]) {
            LibTrace("Skipping COM%d", n);
            continue;
        }
        LibTrace("Testing COM%d", n);
        if (serial.Try_Open_Port(static_cast<uint32_t>(n - 1))) {
            MakeActive(serial, "Got an RS232 connection.");
            return true;
        }
    }
    return false;
}

// Shared body of the three connect calls. name labels the trace and listing lines, and usb and
// rs232 choose which searches run. A board that is already connected counts as success, with no
// new search and no listing entry.
bool Connect(const char* name, bool usb, bool rs232) {
    EnsureLibraryInit();
    bool ok = false;
    if (Active_Connection->IsConnected()) {
        LibTrace("%s: Board is already connected.", name);
        ok = true;
    } else if (usb && !rs232 && !CreateTheFTDIdll()->Loaded()) {
        LibTrace("%s: USB device driver not loaded.", name);
    } else {
        // With auto-port off, usb and rs232 are ignored and only the active connection is
        // re-opened. If the null connection is active, the result is whatever its Try_Reopen_Port
        // gives.
        if (!bAutoPortFlag) {
            LibTrace("%s: re-opening %s %u...", name, Active_Connection->TypeName(),
                     Active_Connection->Port());
            ok = Active_Connection->Try_Reopen_Port();
        } else {
            // Short-circuit order: the serial ports are searched only when USB was not requested
            // or no USB device opened.
            ok = (usb && SearchUSB()) || (rs232 && SearchRS232());
        }
        if (ok) {
            ListingBoardEvent(Format("%s()", name));
            // Both the type name and the port name are cut to 40 characters in the listing.
            ListingComment(Format("; found %.40s on port %.40s", Active_Connection->TypeName(),
                                  Active_Connection->PortName()),
                           false, false);
            ListingComment(
                "; firmware banner \"" + OneLine(Active_Connection->Banner(), 100) + "\"", false,
                false);
            // Each successful connect queries the board's extended-command mask, which also sets
            // the native dispatch flag in the bus code.
            TarnSupportsNativeSMBusCommands();
        } else {
            LibTrace("%s: Unable to connect to any suitable boards.", name);
        }
    }
    LibTrace("Active_Connection->type=%d (%s)", Active_Connection->Type(),
             Active_Connection->TypeName());
    LibTrace("Active_Connection->IsConnected()=%d", Active_Connection->IsConnected() ? 1 : 0);
    LibTrace("%s() returning %d", name, ok ? 1 : 0);
    return ok;
}

// Copies `text` into the caller's buffer, cut and terminated to fit.
bool CopyOut(const char* text, char* buffer, unsigned size) {
    // Needs size of at least 1, which every caller checks first. Returns false when nothing was
    // copied, even though the buffer then holds an empty string. With size 4 and 'COM12', the
    // buffer gets 'COM' and the result is true.
    const size_t len = std::strlen(text);
    const size_t n = std::min<size_t>(len, size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return n > 0;
}

}  // namespace

extern "C" {

// Searches USB first, then serial.
bool TARN_API TarnBoardConnect(void) {
    TARN_LOCK();
    return Connect("TarnBoardConnect", true, true);
}
bool TARN_API TarnBoardConnectAnyUSB(void) {
    TARN_LOCK();
    return Connect("TarnBoardConnectAnyUSB", true, false);
}
bool TARN_API TarnBoardConnectAnyRS232(void) {
    TARN_LOCK();
    return Connect("TarnBoardConnectAnyRS232", false, true);
}

void TARN_API TarnBoardDisconnect(void) {
    TARN_LOCK();
    EnsureLibraryInit();
    // Closes the active connection but leaves Active_Connection pointing at it, so a later connect
    // with auto-port off re-opens the same port.
    Active_Connection->Close();
    ListingBoardEvent("TarnBoardDisconnect()");
}

bool TARN_API TarnBoardConnected(void) {
    TARN_LOCK();
    EnsureLibraryInit();
    return Active_Connection->IsConnected();
}

bool TARN_API TarnBoardAutoPort(bool flag) {
    TARN_LOCK();
    EnsureLibraryInit();
    bAutoPortFlag = flag;
    return true;
}

// Ignores its argument and always returns 0.
int TARN_API TarnBoardSetPort(int) {
    TARN_LOCK();
    EnsureLibraryInit();
    return 0;
}

int TARN_API TarnBoardGetPort(void) {
    TARN_LOCK();
    EnsureLibraryInit();
    return static_cast<int>(Active_Connection->Port());
}

bool TARN_API TarnBoardGetPortName(char* buffer, unsigned size) {
    TARN_LOCK();
    EnsureLibraryInit();
    if (!buffer || size == 0 || !Active_Connection->IsConnected()) return false;
    return CopyOut(Active_Connection->PortName(), buffer, size);
}

// Only initialises the library. The serial search reads the port list afresh on each connect.
void TARN_API TarnBoardPortListUpdate(void) {
    TARN_LOCK();
    EnsureLibraryInit();
}

bool TARN_API TarnBoardAutoBaud(bool flag) {
    TARN_LOCK();
    EnsureLibraryInit();
    gAutoBaudFlag = flag;
    return true;
}

// Unlike its neighbours, this call does not initialise the library.
bool TARN_API TarnBoardGetAutoBaud(void) {
    TARN_LOCK();
    return gAutoBaudFlag;
}

bool TARN_API TarnBoardSetBaud(int baud) {
    TARN_LOCK();
    EnsureLibraryInit();
    // The rate is stored even when neither serial nor USB is active, so TarnBoardGetBaud can
    // report it back for the null connection.
    gnBaudRate = static_cast<uint32_t>(baud);
    const std::string line = Format("TarnBoardSetBaud(%d)", baud);
    ListingAndTrace(line);
    // The connection type is picked by comparing addresses with the singletons; only serial and
    // USB connections can change their rate.
    if (Active_Connection == &TheRS232Connection()) {
        ListingAndTrace("RS232 " + line);
        return TheRS232Connection().Set_BaudRate(gnBaudRate);
    }
    if (Active_Connection == &TheUSBConnection()) {
        ListingAndTrace("USB " + line);
        return TheUSBConnection().Set_BaudRate(gnBaudRate);
    }
    ListingAndTrace("warning: baud rate not supported for this connection type");
    return false;
}

int TARN_API TarnBoardGetBaud(void) {
    TARN_LOCK();
    EnsureLibraryInit();
    uint32_t baud;
    if (Active_Connection == &TheRS232Connection()) {
        baud = TheRS232Connection().BaudRate();
    } else if (Active_Connection == &TheUSBConnection()) {
        baud = TheUSBConnection().BaudRate();
    } else {
        LibTrace("warning: baud rate not supported for this connection type");
        baud = gnBaudRate;
    }
    LibTrace("TarnBoardGetBaud() returning %u", baud);
    return static_cast<int>(baud);
}

bool TARN_API TarnBoardGetBanner(char* buffer, unsigned size) {
    TARN_LOCK();
    EnsureLibraryInit();
    if (!buffer || size == 0 || !Active_Connection->IsConnected()) {
        LibTrace("\nbuffer_size=%u", size);
        return false;
    }
    return CopyOut(Active_Connection->Banner(), buffer, size);
}

void TARN_API TarnBoardReset(void) {
    TARN_LOCK();
    EnsureLibraryInit();
    ListingBoardEvent("TarnBoardReset()");
    Active_Connection->Reset();
}

bool TARN_API TarnBoardConfirmFirmwareVersion(uint8_t major, uint8_t minor, uint8_t build) {
    TARN_LOCK();
    EnsureLibraryInit();
    ListingAndTrace(
        Format("TarnBoardConfirmFirmwareVersion(%02d,%02d,%02d)...", major, minor, build));
    // Two request bytes, with a four-byte reply awaited. The reply is accepted only when exactly
    // four bytes arrive and the last is 0xD2; the first three are major, minor and build.
    static const uint8_t kGetVersion[2] = {0xC2, 0x01};
    const bool sent = TarnCommStringWrite(kGetVersion, 2, 4);
    const bool good = sent && TarnCommResultCharCount() == 4 && TarnCommResultChar(3) == 0xD2;
    bool result = false;
    if (good) {
        const int fwMajor = TarnCommResultChar(0), fwMinor = TarnCommResultChar(1),
                  fwBuild = TarnCommResultChar(2);
        ListingAndTrace(Format(
            "TARN_getFirmwareVersion_majorMinorBuild reports firmware version (%02d,%02d,%02d)...",
            fwMajor, fwMinor, fwBuild));
        // Lexicographic comparison, so the firmware passes when it is at least the required
        // version. Firmware (2,1,0) meets a requirement of (1,9,9) because 2 > 1 settles it before
        // minor is compared.
        result = std::make_tuple(fwMajor, fwMinor, fwBuild) >=
                 std::make_tuple(int(major), int(minor), int(build));
    }
    ListingAndTrace(Format("TarnBoardConfirmFirmwareVersion(%02d,%02d,%02d) = %d", major, minor,
                           build, result ? 1 : 0));
    return result;
}

bool TARN_API TarnBoardGetUSBDeviceInfo(uint16_t* vendor, uint16_t* product, char* serial,
                                        char* description) {
    TARN_LOCK();
    EnsureLibraryInit();
    bool ok = false;
    FT_DWORD id = 0;
    // The serial and description are copied whole, kInfoTextSize bytes each, so non-null caller
    // buffers must hold at least that many bytes.
    char s[USB_Connection::kInfoTextSize] = {}, d[USB_Connection::kInfoTextSize] = {};
    if (Active_Connection == &TheUSBConnection())
        ok = TheUSBConnection().Get_Device_Info(nullptr, &id, s, d);
    if (ok) {
        // The combined id holds the vendor in its high 16 bits and the product in its low 16, so
        // 0x12345678 gives vendor 0x1234 and product 0x5678.
        if (vendor) *vendor = static_cast<uint16_t>(id >> 16);
        if (product) *product = static_cast<uint16_t>(id & 0xFFFF);
        if (serial) std::memcpy(serial, s, sizeof s);
        if (description) std::memcpy(description, d, sizeof d);
    }
    ListingBoardEvent(Format("TarnBoardGetUSBDeviceInfo() = %d", ok ? 1 : 0));
    // Written only when both out-pointers were given, because the values are read back through
    // them. The ' S/N ' separator appears only when the serial is non-empty.
    if (ok && vendor && product)
        ListingComment(Format("USB VID=0x%4.4X, PID=0x%4.4X; %.25s%.25s%.25s", *vendor, *product, d,
                              s[0] ? " S/N " : "", s),
                       false, false);
    return ok;
}

// A null prefix clears the requirement, and a prefix longer than the buffer is cut to fit. Returns
// the library's own buffer, not a copy.
const char* TARN_API TarnBoardBannerRequiresPrefix(const char* prefix) {
    TARN_LOCK();
    if (!prefix) prefix = "";
    const size_t n = std::min<size_t>(std::strlen(prefix), sizeof gszBannerPrefix - 1);
    std::memcpy(gszBannerPrefix, prefix, n);
    gszBannerPrefix[n] = 0;
    return gszBannerPrefix;
}

char* TARN_API TarnBoardBanner_GetRequiredPrefix(char* dst, unsigned len) {
    TARN_LOCK();
    // Copies at most len-1 characters. dst is returned even when nothing was copied.
    if (dst && len > 0) CopyOut(gszBannerPrefix, dst, len);
    return dst;
}

// Turns auto-baud off, sets the rate and clears any required banner prefix. Returns 1 whether or
// not the rate could be set.
int TARN_API evTolv232SetComPortSpeed(unsigned speed) {
    TARN_LOCK();
    TarnBoardAutoBaud(false);
    TarnBoardSetBaud(static_cast<int>(speed));
    TarnBoardBannerRequiresPrefix("");
    return 1;
}

// Each of the GUI calls only takes the lock and returns 0.
int TARN_API TarnGUIShow(void) {
    TARN_LOCK();
    return 0;
}
int TARN_API TarnGUIHide(void) {
    TARN_LOCK();
    return 0;
}
int TARN_API TarnGUIVisible(void) {
    TARN_LOCK();
    return 0;
}
int TARN_API TarnGUIShowCom(uint8_t) {
    TARN_LOCK();
    return 0;
}
int TARN_API TarnGUIShowGPIO(uint8_t) {
    TARN_LOCK();
    return 0;
}
int TARN_API TarnGUIShow2wire(uint8_t) {
    TARN_LOCK();
    return 0;
}
int TARN_API TarnGUIShowSPI(uint8_t) {
    TARN_LOCK();
    return 0;
}
int TARN_API TarnGUIShowP8Bus(uint8_t) {
    TARN_LOCK();
    return 0;
}
int TARN_API TarnGUIShowLog(uint8_t) {
    TARN_LOCK();
    return 0;
}
int TARN_API TarnGUIShowScript(uint8_t) {
    TARN_LOCK();
    return 0;
}

}  // extern "C"
