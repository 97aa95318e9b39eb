// How the interface's frame tells ordinary failures, which become results,
// from faults of the engine, which end the process.
#include "../../src/frame.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace {

// Wraps an exception without throwing it, so that failures of unrelated classes fit one column of
// the table below.
template <typename E>
std::exception_ptr thrown(E error) {
  return std::make_exception_ptr(std::move(error));
}

TEST(FailureText, OrdinaryFailuresGiveTheirText) {
  struct Case {
    std::exception_ptr failure;
    std::string text;
  };
  // Caught from the parser itself, because the expected text holds the parser's own position: one
  // `{` is read and the input ends at column 2.
  std::exception_ptr json_failure;
  try {
    (void)nlohmann::json::parse("{");
  } catch (...) {
    json_failure = std::current_exception();
  }
  std::exception_ptr too_long;
  try {
    // One element above max_size() makes reserve throw std::length_error before it allocates
    // anything; it must read the same as bad_alloc.
    std::vector<int> v;
    v.reserve(v.max_size() + 1);
  } catch (...) {
    too_long = std::current_exception();
  }
  // The labels "epoll", "thread" and "open" must not show up in the result: the expected text is
  // that of the error code alone.
  const std::vector<Case> cases = {
      {thrown(boost::system::system_error(
           boost::system::error_code(EMFILE, boost::system::system_category()), "epoll")),
       "Too many open files"},
      {thrown(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread")),
       "Resource temporarily unavailable"},
      {thrown(std::filesystem::filesystem_error(
           "open", std::make_error_code(std::errc::permission_denied))),
       "Permission denied"},
      {thrown(std::bad_alloc()), "Out of memory"},
      {too_long, "Out of memory"},
      {json_failure,
       "JSON error: [json.exception.parse_error.101] parse error at line 1, column 2: syntax "
       "error while parsing object key - unexpected end of input; expected string literal"},
  };
  for (const auto& c : cases) EXPECT_EQ(zelvo::ordinary_failure_text(c.failure), c.text);
}

TEST(FailureText, ResultsCarryTheTextAndNothingUnwinds) {
  const auto envelope = [](char* text) {
    // Copied before the free, since the characters may not be read once zelvo_free_string has
    // taken them back.
    std::string out = text;
    zelvo_free_string(text);
    return out;
  };
  EXPECT_EQ(envelope(zelvo::text_result([]() -> char* {
              throw boost::system::system_error(
                  boost::system::error_code(EMFILE, boost::system::system_category()));
            })),
            R"({"error":"Too many open files"})");
  // Logged, and the caller goes on.
  zelvo::run_or_log("test", [] { throw std::bad_alloc(); });
}

// EXPECT_DEATH runs its statement in a child process and matches the pattern against what that
// child wrote to stderr, so this process survives the faults.
TEST(FailureTextDeathTest, EngineFaultsEndTheProcessWithAMessage) {
  EXPECT_DEATH(zelvo::run_or_log("test", [] { throw std::logic_error("broken invariant"); }),
               "internal fault in the engine: broken invariant");
  // An int has no what() to quote, hence the fixed words.
  EXPECT_DEATH(zelvo::text_result([]() -> char* { throw 42; }),
               "internal fault in the engine: unknown exception");
  // The class is one that counted as ordinary above; here the deadlock code makes it a fault.
  EXPECT_DEATH(zelvo::run_or_log("test",
                                 [] {
                                   throw std::system_error(std::make_error_code(
                                       std::errc::resource_deadlock_would_occur));
                                 }),
               "internal fault in the engine");
}

}  // namespace
