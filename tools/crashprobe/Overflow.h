#pragma once

// Recurses until the calling thread's stack runs out. Each frame keeps a page of its
// own, so the recursion reaches the guard page soon.
__attribute__((noinline)) inline int overflowStack(int depth = 0)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    if (depth < 0)
        return 0; // never: only an end the compiler cannot rule out
    return overflowStack(depth + 1) + frame[0];
}
