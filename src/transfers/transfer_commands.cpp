#include "core/command_bodies.hpp"

namespace cv {

void register_transfer_commands(BodyTable&) {}

}  // namespace cv
