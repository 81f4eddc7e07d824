#include "cli/run.h"

int main(int argc, char** argv) { return lanxi::RunCli(argc, argv); }
