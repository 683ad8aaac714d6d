// boardsim's exit statuses, the same for every subcommand.
#pragma once

namespace boardsim {

constexpr int kExitBootRan = 0;
// The simulator caught the firmware misusing the platform, or boardsim failed (diff: the boots differ).
constexpr int kExitSimulatorErrors = 1;
constexpr int kExitBadInput = 2;
constexpr int kExitHalted = 3;
// diff alone: boardsim itself failed, which must not read as "the boots differ" (1).
constexpr int kExitDiffInternalError = 4;

}  // namespace boardsim
