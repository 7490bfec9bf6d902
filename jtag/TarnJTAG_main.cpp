// TarnJTAG_Standalone: programs a TOLV microcontroller through its JTAG port.
#include "TarnJTAG_Program.h"

int main(int argc, char** argv) {
    return TarnJTAG_Main(argc, argv);
}
