// vx7100-cli's forms on the device core: connect, then one command, a script
// file, a register dump or a watch of the measured values.
#pragma once
#include "CliOptions.h"

namespace cli {

// Runs the parsed command line inside an existing QCoreApplication; returns the
// exit code.
int run(const Options& options);

}  // namespace cli
