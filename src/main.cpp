#include "main_entry.hpp"

int main(int argc, char** argv) { return tarnwick::tarnwickMain(argc, argv); }
