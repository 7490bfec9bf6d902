// The virtual kit's device descriptions: a VKIT_DEVICES list as the D2XX
// library reads it (identity, chip and board, link faults) and, item by item,
// as vkit-serial builds its board from --board.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "common/Boards.h"
#include "common/LinkFaults.h"
#include "common/Options.h"
#include "ftdi/FtdiDevices.h"
#include "serial/SerialBoards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<vkit::DeviceSpec> specs = vkit::ParseDeviceList(text);
    // The library's device table is as long as the list; building more than a
    // few boards per input only slows the search.
    if (specs.size() > 8) specs.resize(8);
    for (size_t i = 0; i < specs.size(); ++i) {
        vkit::DeviceSpec& spec = specs[i];
        spec.index = static_cast<int>(i);
        std::string error;
        vkit::FtdiDeviceInfo info;
        vkit::DescribeFtdiDevice(spec, info, error);
        (void)vkit::CheckIdentity(info.identity);
        error.clear();
        vkit::MakeFtdiChip(spec, 0, error);
        error.clear();
        vkit::SerialBoard serial = vkit::MakeSerialBoard(spec, error);
        vkit::LinkFaults faults;
        error.clear();
        if (faults.Configure(spec, error)) {
            // A reply shaped by the faults: pieces, delays, stray bytes.
            (void)faults.HostWrite(0);
            (void)faults.Shape(vkit::Bytes{0x01, 0x02, 0x03});
        }
    }
    return 0;
}
