// Control of a running test service program through its standard input, one JSON object per
// line, so that page tests can make it misbehave:
//   {"fault": {"path": "/api/rename", "method": "POST", "status": 409,
//              "body": "{\"error\":\"...\"}", "delay_ms": 300, "times": 1}}   (times -1: always)
//   {"clear_faults": true}
//   {"job_step_ms": 400}
//   {"age_trash_s": 1800}   (every item now in the trash dated that many seconds earlier)
// Each line is answered on standard output with "ok" or "error: <text>".
#pragma once

#include <string_view>

#include "test_service.hpp"
#include "util/result.hpp"

namespace cv::testsvc {

Status apply_control_line(TestService& service, std::string_view line);

}  // namespace cv::testsvc
