// The system's view of processes and the descriptors a child gets, which core/process.h
// builds on; the Linux answers read /proc. Like places.h and file_times.h this includes
// nothing of the launcher's own, so core uses it. Every function may run on any thread.
#pragma once

#include <spawn.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tol::sys {

// Whether a process other than this one runs under any of these names (empty names are
// skipped) for this user: its real user is this process's real user (another user's
// game or Steam on a shared computer is none of ours). A name of up to 15 bytes is compared with the kernel's short
// name, a longer one with the base name of the process's first argument or of its
// executable.
bool any_process_named(std::initializer_list<std::string_view> names);

// The processes of this user in the process group `pgid` that have not ended (a zombie
// has), `except` aside; none for ids 0 and 1.
std::vector<int> group_members(int pgid, int except = -1);

// Whether the environment the process `pid` started with (or set up by exec) holds
// exactly the entry `entry` ("NAME=value"); false when it cannot be read.
bool has_environment_entry(int pid, std::string_view entry);

// The id of the system's current boot (a new one at each start of the machine); "" when
// it cannot be read.
std::string boot_id();

// The file a /proc/<pid>/exe link names; nothing when it cannot be read. Once the file
// has been replaced (a self-update) the kernel marks the old one " (deleted)": the mark is
// dropped, so the answer is the path, where the new file now stands.
std::optional<std::string> exe_link(const std::string& link);

// The program file of this process, as the kernel names it (exe_link's rules).
std::optional<std::string> own_exe();

// A pipe whose two ends are close-on-exec from the start; as pipe(2): 0, or -1 with errno.
int cloexec_pipe(int fds[2]);

// Adds to `actions` a change of the child's working folder to `folder`, made before the
// program starts.
void change_folder(posix_spawn_file_actions_t& actions, const char* folder);

// Adds to `actions` the closing of every descriptor from `first` (3 or more) up in the
// child, so that descriptors this process inherited without close-on-exec stay out of it.
void close_from(posix_spawn_file_actions_t& actions, int first);

// Marks every descriptor from 3 up close-on-exec (before an exec of this process).
void cloexec_from_3();

// The processors this process may run on (on Linux its affinity mask, which taskset and
// container limits narrow), at least 1.
unsigned usable_cpus();

// Gives the calling thread `name` as the system shows it (ps, top, a debugger), cut to
// what the system keeps (15 bytes on Linux).
void name_this_thread(std::string_view name);

}  // namespace tol::sys
