namespace tarnwick { int tarnwickMain(int, char**) { return 0; } }
