#include "core/command_bodies.hpp"

namespace cv {

void register_library_commands(BodyTable&) {}

}  // namespace cv
