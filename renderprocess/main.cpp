// Corvane, the browser's render process program: it dies with the browser process
// that started it, then becomes the engine's render process with the same arguments.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    (void)argc;
    const pid_t parent = getppid();
    // Survives the exec below; a parent gone before this call is caught by the check.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        std::fprintf(stderr, "[Corvane] no parent-death signal errno=%d\n", errno);
    if (getppid() != parent)
        return 1;
    execv(QUILLON_ENGINE_PROCESS, argv);
    std::fprintf(stderr, "[Corvane] cannot start the render process errno=%d %s\n", errno,
                 std::strerror(errno));
    return 127;
}
