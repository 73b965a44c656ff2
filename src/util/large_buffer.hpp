// Room for large texts (listings and replies of many megabytes). Filling fresh memory costs a
// page fault per page, and thousands of them cost more than the work that fills it; large room
// is therefore mapped in one call, in huge pages where the kernel gives them.
#pragma once

#include <cstddef>
#include <string>

namespace cv {

// Grows `s`'s capacity to at least `n` bytes (never shrinks it), readying room of a quarter
// megabyte or more as above.
void reserve_large(std::string& s, size_t n);

// Appends as `s.append` does, growing through reserve_large (doubling) when the room runs out.
void append_large(std::string& s, const char* data, size_t len);

}  // namespace cv
