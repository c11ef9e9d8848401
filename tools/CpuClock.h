#pragma once

#include <ctime>

namespace nvl
{
// CPU time of the calling thread: what the audio callback itself costs, whatever the worker does.
inline double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return double (ts.tv_sec) + double (ts.tv_nsec) * 1e-9;
}
} // namespace nvl
