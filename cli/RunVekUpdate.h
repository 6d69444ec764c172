#pragma once

// The whole of vek-update: parses the command line, runs list, check or
// update and returns the exit code (ExitCode). Makes the application object
// itself, so call it once per process.
int runVekUpdate(int argc, char** argv);
