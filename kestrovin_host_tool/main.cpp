#include "host_tool/tool_main.h"

int main(int argc, char** argv) { return kestrovin::host_tool_main(argc, argv); }
