#include <driftglow/app/shell.h>

int main(int argc, char** argv) { return driftglow::demo::demoMain(argc, argv); }
