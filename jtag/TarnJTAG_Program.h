// The console programmer as a function of its command line; returns the exit code.
#pragma once

int TarnJTAG_Main(int argc, char** argv);
