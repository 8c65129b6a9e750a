// A child process with mounts of its own, for tests of the exported
// functions, which read /etc/fw_env.config and lock through /sys: the
// test's own directories bound over those of the system. Needs root.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// The exit status of a child that could not set the mounts up: ctest's
// "skipped".
inline constexpr int no_private_mounts = 77;

// Runs body in a child process in a mount namespace of its own, each
// directory of binds (source, target) bound over its target: the child's
// exit status, -1 when it did not exit, or no_private_mounts.
int in_private_mounts(const std::vector<std::pair<std::string, std::string>>& binds, const std::function<int()>& body);

} // namespace test_support
