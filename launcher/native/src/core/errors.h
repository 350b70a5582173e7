// The system's error texts ("No such file or directory"), alone or after a path, as texts
// and as errors that keep the errno value; the list of the failure kinds. Any thread.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/expected.h"

namespace tol {

// The system's text for an errno value ("No such file or directory").
std::string sys_error(int errnum);

// "{path}: {system error}", the usual file error of the system.
std::string file_error(const std::filesystem::path& path, int errnum);
std::string file_error(const std::filesystem::path& path, const std::error_code& ec);

// The same two texts as errors that keep the errno value.
std::unexpected<Error> sys_err(int errnum);
std::unexpected<Error> file_err(const std::filesystem::path& path, int errnum);

// Every failure kind (core/expected.h), in the enum's order.
std::vector<ErrorKind> error_kinds();

}  // namespace tol
