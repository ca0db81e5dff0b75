#pragma once
// The update index of a controller event: what an open Storage Page's
// operation watches react to (1: no watch reaction).
#include <cstdint>

std::uint32_t EventCodeToIndex(std::uint32_t eventCode);
