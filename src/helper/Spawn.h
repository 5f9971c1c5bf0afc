#pragma once
// The one way the helper starts a program.

#include <string>
#include <sys/types.h>
#include <vector>

namespace harbolink::helper {

// Starts a program of the system: `arguments` as given (the first is its full path, never looked
// up), an environment of PATH alone, no signal blocked or ignored, standard input `in`, standard
// output and error `out` (-1: /dev/null for either), working folder `dir` (-1: unchanged). A
// `tied` program gets a process group of its own and SIGTERM when the helper ends, however it
// ends. The process id, or -1.
pid_t spawn(const std::vector<std::string> &arguments, int in, int out, int dir, bool tied);

} // namespace harbolink::helper
