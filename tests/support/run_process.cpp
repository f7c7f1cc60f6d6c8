/*
 * Runs a child process with its output and errors sent to two temporary files, and reads them back
 * once it has ended. Files, unlike pipes, take large output without the parent having to drain
 * them while it waits. The wait has no time limit.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         const std::string& workDir)
{
    char outPath[] = "/tmp/dg-run-out-XXXXXX";
    char errPath[] = "/tmp/dg-run-err-XXXXXX";
    const int outFd = mkstemp(outPath);
    const int errFd = mkstemp(errPath);
    ProcessResult result;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(126);
        // putenv keeps the pointer, not a copy, so the strings must last until execve; extraEnv
        // does.
        for (const std::string& e : extraEnv)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // No PATH search happens here. A failed execve shows as status 127, a failed chdir as 126.
        execve(args[0], args.data(), environ);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(outFd);
    close(errFd);
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    unlink(outPath);
    unlink(errPath);
    return result;
}
