#pragma once

namespace tarnwick {

// The whole program: options, App, run, exit status. main() only calls this.
int tarnwickMain(int argc, char** argv);

}  // namespace tarnwick
