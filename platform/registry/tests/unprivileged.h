// For tests of what a user without write permission meets: runs checks as
// a user the permission bits apply to.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace reg_test {

// Runs `checks` as a user the permission bits apply to: as it is, or, when
// the tests run as root, in a child that has dropped to nobody. Gives the
// first failed check's description, empty when all passed.
inline std::string run_unprivileged(const std::function<std::string()>& checks, bool* skipped) {
    *skipped = false;
    if (geteuid() != 0) return checks();
    int fds[2];
    if (pipe(fds) != 0) return "pipe";
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        std::string failure = checks();
        if (!failure.empty() && write(fds[1], failure.data(), failure.size()) < 0) _exit(3);
        _exit(failure.empty() ? 0 : 1);
    }
    close(fds[1]);
    std::string failure;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) failure.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2) *skipped = true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return "the child could not report";
    if (!WIFEXITED(status)) return "the child crashed";
    return failure;
}

}  // namespace reg_test
