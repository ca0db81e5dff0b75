#pragma once
// The growth policy of the library's buffers: a buffer that must grow gets at
// least 16 elements, otherwise twice its size, up to a limit; a buffer that is
// already at the limit cannot grow and raises "[OVFLOW]" (FNxmsg).
#include "foundation/FNDefs.h"

#include <cstddef>

// The next size of a buffer of `current` elements. `text`/`textLength` show
// the buffer's start in the overflow message.
FNSize FNNextBufferSize(FNSize current, FNSize limit = FN_MAX_LENGTH,
                        const char* text = nullptr, std::size_t textLength = 0);
