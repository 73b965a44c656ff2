/*
 * Registers no settings commands: the table passed in is left unchanged.
 */
#include "core/command_bodies.hpp"

namespace cv {

void register_settings_commands(BodyTable&) {}

}  // namespace cv
