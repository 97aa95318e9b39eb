#pragma once
// Input of the include check's own tests (never compiled): a wire record that
// reaches up into the server.

#include <trevalin/util/expected.hpp>
#include <trevalin/http/server/server.hpp>
