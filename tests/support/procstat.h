// What the kernel counts for a running program: its CPU time and its resident memory.
#pragma once
#include <sys/types.h>

// User and system time in clock ticks (sysconf(_SC_CLK_TCK) a second), -1 when unknown.
long cputicks(pid_t pid);
// Resident memory in kB, -1 when unknown.
long residentkb(pid_t pid);
