// Test entry of core/ownership.h: the rule for a given user and account files.
#pragma once

#include "core/ownership.h"

namespace tol::testing {

struct Account {
  uid_t uid = 0;
  std::string name;
  std::filesystem::path group_file = "/etc/group", passwd_file = "/etc/passwd";
};

std::optional<NotAlone> not_alone_for(const std::filesystem::path& path, const Account& who);

}  // namespace tol::testing
