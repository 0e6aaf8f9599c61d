#include "program/program.h"

int main(int argc, char** argv) { return hv::run_program(argc, argv); }
