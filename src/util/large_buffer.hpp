// Room for large texts (listings and replies of tens of megabytes). Filling fresh memory costs a
// page fault per page, and thousands of them cost more than the work that fills it; a large
// buffer is therefore asked of the kernel in huge pages where it gives them.
#pragma once

#include <cstddef>
#include <string>

namespace cv {

// Grows `s`'s capacity to at least `n` bytes (never shrinks it); the untouched pages of a
// buffer of a few megabytes or more are advised for huge pages.
void reserve_large(std::string& s, size_t n);

// Appends as `s.append` does, growing through reserve_large (doubling) when the room runs out.
void append_large(std::string& s, const char* data, size_t len);

}  // namespace cv
