// What the tests of saves/fileops.h reach beside its public functions: the hold a run
// keeps on its working folder, which a test takes to stand in for a run in progress.
#pragma once

#include <filesystem>

#include "core/fd.h"

namespace saves {

// Marks `dir` as the working folder of a run in progress: an exclusive lock on the open
// folder, which the system lets go when the descriptor closes or the process dies. An
// invalid descriptor when the folder cannot be opened or locked, or when `dir` no longer
// names the folder that was locked (another run removed it meanwhile).
tol::UniqueFd hold_folder(const std::filesystem::path& dir);

}  // namespace saves
