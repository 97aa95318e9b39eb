#pragma once

namespace store_test {
// Whether the test program runs in a network namespace of its own.
bool inPrivateNetwork();
}  // namespace store_test
