#pragma once

// Floats processed side by side. The compiler's vector extension maps these onto the target's
// registers (two 128-bit halves where it has no 256-bit ones, plain scalar code where it has
// none); every operation is the plain per-lane float operation, so a lane computes exactly what
// the scalar code would.

namespace nvl
{
using Lanes = float __attribute__ ((vector_size (16)));
using Lanes8 = float __attribute__ ((vector_size (32)));

template <typename V>
constexpr int laneCount = int (sizeof (V) / sizeof (float));
} // namespace nvl
