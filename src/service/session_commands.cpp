#include "core/command_bodies.hpp"

namespace cv {

void register_session_commands(BodyTable&) {}

}  // namespace cv
