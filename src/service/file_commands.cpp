#include "core/command_bodies.hpp"

namespace cv {

void register_file_commands(BodyTable&) {}

}  // namespace cv
