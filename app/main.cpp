/*
 * Hands the command line to demoMain and returns its result as the exit status.
 */
#include "app/shell.h"

int main(int argc, char** argv) { return demoMain(argc, argv); }
