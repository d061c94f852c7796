#pragma once

namespace snimkovna {

// The whole life of the program: start-up, the window until it is closed,
// the end. Returns the exit status.
int RunSnimkovna(int& argc, char** argv);

}  // namespace snimkovna
