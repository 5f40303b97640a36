#pragma once
// A launcher that starts nothing, shared by the unit tests and the fuzz
// targets: the real program's effect cannot be observed from a test, so the
// request it would have run is recorded instead.

#include <chrono>
#include <string>
#include <vector>

#include "runtime/process.h"

namespace velko::testing {

/// Records every request, so a test can check that a refusal started nothing
/// or see exactly what would have run; a wait answers as a child that exited
/// with `exit_code`.
class RecordingLauncher final : public ProcessLauncher {
 public:
  Status<std::string> spawn_detached(const SpawnRequest& request) override {
    requests.push_back(request);
    return Ok{};
  }
  Result<ExitInfo, std::string> run_and_wait(const SpawnRequest& request,
                                             std::chrono::milliseconds) override {
    requests.push_back(request);
    return ExitInfo{true, exit_code, false};
  }
  std::vector<SpawnRequest> requests;
  int exit_code = 0;
};

}  // namespace velko::testing
