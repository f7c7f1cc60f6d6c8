// Runs a program to completion and collects what it wrote: for tests of
// behaviour that ends a process (exit statuses, messages).
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// argv[0] is the program's path. extraEnv entries ("NAME=value") are added
// to this process's environment. workDir, when not empty, is the child's cwd.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                         const std::string& workDir = {});
