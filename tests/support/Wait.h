// Waiting in a test without blocking the user-interface thread.
#pragma once

#include <functional>

namespace velunor::test {

// Keeps this (the user-interface) thread serving events, among them the polling thread's
// hand-offs, until `done` holds. The bound only guards against a hang: false once it has passed.
bool WaitFor(const std::function<bool()>& done, int bound = 20000);

} // namespace velunor::test
