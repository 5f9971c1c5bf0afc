/*
 * Starts a program by forking and calling execve with a PATH-only environment, redirected standard
 * streams, an optional working folder, and optionally a tie to the parent's lifetime.
 */
#include "Spawn.h"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace harbolink::helper {

pid_t spawn(const std::vector<std::string> &arguments, int in, int out, int dir, bool tied)
{
    // Everything the child uses is made before the fork.
    std::vector<char *> argv;
    for (const std::string &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // This is a writable array because envp needs non-const char pointers.
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char *envp[] = {path, nullptr};
    // Read before the fork so the child can tell whether the parent died before the death signal
    // was armed.
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    // The parent gets the child's pid here, or -1 when fork fails.
    if (pid != 0) {
        return pid;
    }
    if (tied) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent has already gone, no SIGTERM will ever arrive, so the child exits instead.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::setpgid(0, 0);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // Opened with O_CLOEXEC, so the extra descriptor closes on exec while the duplicates stay
    // open.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(in >= 0 ? in : null, 0);
    ::dup2(out >= 0 ? out : null, 1);
    ::dup2(out >= 0 ? out : null, 2);
    // A failure here exits with 127, the same as a failed execve.
    if (dir >= 0 && ::fchdir(dir) != 0) {
        ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
}

} // namespace harbolink::helper
