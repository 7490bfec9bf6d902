// Programming runs against targets and adapters that fail: each ends with its exit
// code and a last message that names the cause, never with "Success.", and without
// spinning while it waits.
#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

#include "program_runner.h"

namespace jtagtest {
namespace {

struct Fault {
    const char* name;
    const char* option;  // appended to the target kind
    int exitCode;
    const char* lastWords;  // the start of the closing line
    const char* cause;      // where the output names the cause
};

const Fault kFaults[] = {
    // The target goes quiet after the connection checks and the erase, while loading.
    {"SilentMidProgramming", ":silent_after=400", 40,
     "*** Fatal Error: Unable to write target code: the target stopped answering on JTAG",
     "*** Error: the target stopped answering on JTAG"},
    // The adapter vanishes as an unplugged USB device does (every D2XX call on it
    // fails), while loading.
    {"AdapterUnplugged", ":unplug_after=3000", 40,
     "*** Fatal Error: Unable to write target code: lost the JTAG adapter on USB:0 (FT_Write "
     "failed: FT_IO_ERROR)",
     "*** Error: lost the JTAG adapter on USB:0"},
    {"TdoStuckLow", ":tdo=0", 10, "*** Fatal Error: No JTAG hardware found.",
     ": Bootloader_Get_Status() failed: the target does not answer on JTAG (no bootloader "
     "prompt, TDO stays low)"},
    {"TdoStuckHigh", ":tdo=1", 10, "*** Fatal Error: No JTAG hardware found.",
     ": Bootloader_Get_Status() failed: no bootloader prompt (the target answers 0xFF, TDO "
     "stays high)"},
};

void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

using Case = std::tuple<Fault, const char*, bool>;  // fault, target, load and verify

class FaultMatrix : public ::testing::TestWithParam<Case> {};

TEST_P(FaultMatrix, EndsWithItsExitCodeAndCause) {
    const Fault& f = std::get<0>(GetParam());
    const std::string target = std::get<1>(GetParam());
    const bool verify = std::get<2>(GetParam());
    ProgramRunner p;
    p.MakeImage("main", 2048, 21);
    const RunResult r = p.Run(verify ? "-Wmain.hex" : "-V- -Wmain.hex", target + f.option);
    EXPECT_EQ(r.exitCode, f.exitCode) << r.output;
    EXPECT_EQ(r.LastWords().rfind(f.lastWords, 0), 0u) << r.LastWords();
    EXPECT_NE(r.output.find(f.cause), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Success."), std::string::npos);
    EXPECT_EQ(r.output.find("unrecognized device"), std::string::npos);
    // Waiting for a target that does not answer costs no CPU to speak of.
    EXPECT_LT(r.cpuSeconds, 0.5 * r.wallSeconds + 0.5)
        << r.cpuSeconds << " s CPU in " << r.wallSeconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Programmer, FaultMatrix,
                         ::testing::Combine(::testing::ValuesIn(kFaults),
                                            ::testing::Values("tolva1", "tolvb2"),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param) +
                                    (std::get<2>(info.param) ? "_Verify" : "_Plain");
                         });

}  // namespace
}  // namespace jtagtest
