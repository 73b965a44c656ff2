// Elastic pool for command tasks and blocking work: a thread is made whenever no idle one is
// free, and an idle thread leaves after 10 s. A task that waits on sub-tasks never starves it.
#pragma once

#include <functional>

namespace cv {

void spawn_task(std::function<void()> task);

}  // namespace cv
