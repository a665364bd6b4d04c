/*
 * Runs tarnwickMain with the arguments; its result is the exit status.
 */
#include "main/entry.hpp"

int main(int argc, char** argv) {
  return tarnwick::tarnwickMain(argc, argv);
}
