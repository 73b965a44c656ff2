// Room for large texts (listings and replies of many megabytes). Room that is reserved and not
// yet written is only address space; its pages come as the text reaches them. So large room is
// reserved generously (a copy to grow costs fresh pages for the whole text again) and readied a
// step at a time just ahead of the writing, never all at once: on a virtual machine whose host
// takes freed memory back, fresh pages cost far more than the work that fills them, and huge
// pages most of all, so none are asked for.
#pragma once

#include <cstddef>
#include <string>

namespace cv {

// Grows `s`'s capacity to at least `n` bytes (never shrinks it). Room the allocator cannot give
// is not an error here: `s` keeps what it has, and a later append grows it as usual.
void reserve_large(std::string& s, size_t n);

// Appends as `s.append` does. When the room runs out it grows to at least twice its size, or
// at once to `expected` bytes (up to 256 MiB) when the text is large and the caller knows it may
// come to that many (a reply's bound), so that the text is never copied to grow.
void append_large(std::string& s, const char* data, size_t len, size_t expected = 0);

// Readies the pages of `s`'s room up to about `end` bytes from its start, one call for many
// pages instead of one fault each; `from` is where the room was readied to before. A hint only.
void ready_large(std::string& s, size_t from, size_t end);

}  // namespace cv
