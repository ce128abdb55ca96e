/*
 * Reads a running process's CPU time and resident memory out of the text files the kernel keeps
 * under /proc, giving -1 when the expected field is not found.
 */
#include "procstat.h"

#include "files.h"

#include <cstdio>
#include <cstdlib>
#include <string>

long cputicks(pid_t pid)
{
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // The name may itself hold spaces and ')', so only the last one ends it.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    long utime = 0, stime = 0;
    // Fields after the name: state, then 10 more before utime (field 14) and stime.
    if (sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

long residentkb(pid_t pid)
{
    std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
}
