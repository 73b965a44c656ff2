#include "core/command_bodies.hpp"

namespace cv {

void register_preview_commands(BodyTable&) {}

}  // namespace cv
