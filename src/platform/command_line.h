#pragma once

// Answers --help and --version and refuses every other argument, with exit
// status 0 or 2. It needs no display and never opens config.dat, so it must run
// before the application object: the program itself takes no arguments.
int RunCommandLine(int argc, char* argv[]);
