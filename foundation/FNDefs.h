#pragma once
// Basic definitions shared by the whole foundation library.
#include <cstdint>

// Positions, lengths and counts of the library are 32-bit.
using FNSize = std::uint32_t;

// The invalid position: returned by every search that finds nothing and
// rejected as an index.
inline constexpr FNSize FN_NPOS = 0xFFFFFFFFu;

// The largest length a string or buffer may reach.
inline constexpr FNSize FN_MAX_LENGTH = FN_NPOS - 1;
