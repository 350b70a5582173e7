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

// The kind the page words an errno value by, where the value says what stands at a path
// (ENOENT NoSuchFile, ENOTDIR NotAFolder, EISDIR IsAFolder, ENAMETOOLONG PathTooLong);
// Other for every other value.
ErrorKind errno_kind(int errnum);

// Whether the error's kind is the one its errno value gives (a system call's failure at a
// path), not one code chose.
bool kind_from_errno(const Error& error);

// The same two texts as errors that keep the errno value; the one naming a path has the
// errno's kind, with the path as its subject.
std::unexpected<Error> sys_err(int errnum);
std::unexpected<Error> file_err(const std::filesystem::path& path, int errnum);
// The system's text alone (its caller names the place), with the errno's kind and the
// path as its subject.
std::unexpected<Error> path_err(const std::filesystem::path& path, int errnum);

// Every failure kind (core/expected.h), in the enum's order.
std::vector<ErrorKind> error_kinds();

}  // namespace tol
