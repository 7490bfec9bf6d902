// Register-map reader, IP-XACT: the file through loadIpxact, then what the
// editor does with every record.
#include <cstdint>

#include "FuzzSupport.h"
#include "QtFuzzSupport.h"
#include "RegMap.h"
#include "RegMapFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InitQt();
    static const std::string path = fuzzsupport::ScratchPath("map.xml");
    fuzzsupport::WriteFile(path, data, size);
    fuzzsupport::UseRegMap(loadIpxact(QString::fromStdString(path)));
    return 0;
}
