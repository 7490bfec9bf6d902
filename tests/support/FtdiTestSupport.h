// Shared fixture of the FTDI tests: a private directory, the virtual kit's D2XX
// library named through TARN_FTD2XX_LIBRARY, and its trace file.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "FTDI_DLL.h"
#include "TestSupport.h"

namespace ftdi_test {

constexpr const char* kVkitLibrary = TARN_LIB_DIR "/libvkit_ftd2xx.so";

class VirtualKit : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.Ok());
        dir_ = tmp_.Path();
        trace_ = dir_ + "/trace.txt";
        setenv("TARN_FTD2XX_LIBRARY", kVkitLibrary, 1);
        setenv("VKIT_TRACE", trace_.c_str(), 1);
        unsetenv("VKIT_LATENCY_MS");
        unsetenv("VKIT_STATE_DIR");
        unsetenv("VKIT_DEVICES");
    }


    // Attaches the devices and binds the library (once per process).
    FTDI_DLL& Load(const char* devices) {
        setenv("VKIT_DEVICES", devices, 1);
        FTDI_DLL* dll = CreateTheFTDIdll();
        EXPECT_TRUE(dll->Loaded());
        return *dll;
    }

    // Opens device `index`, failing the test when it cannot.
    FT_HANDLE Open(FTDI_DLL& dll, int index) {
        FT_HANDLE h = nullptr;
        EXPECT_EQ(dll.FT_Open(index, &h), FT_OK);
        return h;
    }

    // An extra D2XX function the binding does not wrap, looked up the same way.
    template <class Fn>
    Fn Extra(FTDI_DLL& dll, const char* name) {
        Fn fn = reinterpret_cast<Fn>(dll.Proc(name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }

    std::vector<std::string> TraceLines() const {
        std::vector<std::string> lines;
        std::ifstream in(trace_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool TraceHas(const std::string& line) const {
        for (const auto& l : TraceLines())
            if (l == line) return true;
        return false;
    }

    testsupport::TempDir tmp_{"tarn-ftdi"};
    std::string dir_, trace_;
};

}  // namespace ftdi_test
