#pragma once
// The packing of the controller's configuration images: runs of zero bytes
// become a 0 byte followed by the run's length (1 to 255); every other byte
// stands for itself. The one place that packs and unpacks them.
#include "foundation/FNCString.h"

// The packed form of `raw`.
FNCString PackConfigImage(const FNCString& raw);
// Unpacks into `raw`; false (and `raw` empty) for a packed text that ends
// inside a run, holds a run of length 0, or would unpack to more than
// kMaxConfigImage bytes.
inline constexpr FNSize kMaxConfigImage = 1u << 20;
bool UnpackConfigImage(const FNCString& packed, FNCString& raw);
