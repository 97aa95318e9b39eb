#include <trevalin/discovery/answer_queue.hpp>

#include <gtest/gtest.h>
#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

namespace {

using trevalin::discovery::AnswerQueue;
using trevalin::model::discovery::MulticastMessageV2;
using trevalin::multicast::PeerIp;

void push(AnswerQueue& queue, const std::string& fingerprint, const std::string& alias) {
  MulticastMessageV2 message;
  message.alias = alias;
  message.fingerprint = fingerprint;
  queue.push(std::move(message), PeerIp(boost::asio::ip::make_address("10.0.0.1")));
}

// The alias taken, marked "+" when its sender was new.
std::string take(AnswerQueue& queue, bool repeats = true) {
  auto item = queue.take(repeats);
  if (!item) return "none";
  return item->message.alias + (item->first ? "+" : "");
}

// Each case pushes announcements (fingerprint, alias) in order, then runs its
// steps: "take" expects the alias named ("+": its sender was new), "first"
// the same when repeats are not taken, "finished:FP" and "confirmed:FP"
// report on a sender.
struct Case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pushed;
  std::vector<std::string> steps;
};

TEST(AnswerQueue, NewSendersComeFirstAndEveryAnnouncementIsTakenOnce) {
  const std::vector<Case> cases = {
      {"a sender being answered waits behind senders not heard yet",
       {{"A", "a1"}, {"A", "a2"}, {"B", "b1"}, {"C", "c1"}, {"B", "b2"}},
       {"take a1+", "take b1+", "take c1+", "take a2", "take b2", "take none"}},
      {"a confirmed sender waits behind an unknown one",
       {{"A", "a1"}, {"B", "b1"}},
       {"confirmed:A", "take b1+", "take a1", "take none"}},
      {"a sender whose answer ended unconfirmed is new again",
       {{"A", "a1"}, {"A", "a2"}, {"B", "b1"}, {"B", "b2"}},
       {"take a1+", "take b1+", "finished:A", "take a2+", "take b2", "take none"}},
      {"with every sender known the oldest comes first",
       {{"A", "a1"}, {"B", "b1"}, {"A", "a2"}},
       {"confirmed:A", "confirmed:B", "take a1", "take b1", "take a2", "take none"}},
      {"a confirmed sender stays confirmed after its answers end",
       {{"A", "a1"}, {"A", "a2"}, {"B", "b1"}},
       {"take a1+", "confirmed:A", "finished:A", "take b1+", "take a2", "take none"}},
      {"without repeats only a sender neither confirmed nor being answered is taken",
       {{"A", "a1"}, {"A", "a2"}, {"B", "b1"}, {"C", "c1"}},
       {"confirmed:C", "first a1+", "first b1+", "first none", "take a2", "take c1", "take none"}},
  };
  for (const auto& c : cases) {
    AnswerQueue queue;
    for (const auto& [fingerprint, alias] : c.pushed) push(queue, fingerprint, alias);
    EXPECT_EQ(queue.size(), c.pushed.size()) << c.name;
    std::size_t taken = 0;
    for (const auto& step : c.steps) {
      if (step.rfind("take ", 0) == 0 || step.rfind("first ", 0) == 0) {
        const bool repeats = step[0] == 't';
        const std::string want = step.substr(step.find(' ') + 1);
        EXPECT_EQ(take(queue, repeats), want) << c.name << ": " << step;
        if (want != "none") ++taken;
      } else if (step.rfind("finished:", 0) == 0) {
        queue.finished(step.substr(9));
      } else {
        queue.confirmed(step.substr(10));
      }
    }
    EXPECT_EQ(taken, c.pushed.size()) << c.name;
    EXPECT_EQ(queue.size(), 0u) << c.name;
  }
}

TEST(AnswerQueue, ClearForgetsWhatWaitsAndKeepsWhatRuns) {
  AnswerQueue queue;
  push(queue, "A", "a1");
  push(queue, "A", "a2");
  push(queue, "B", "b1");
  EXPECT_EQ(take(queue), "a1+");
  queue.clear();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(take(queue), "none");
  // A's answer still runs: a new announcement of A waits behind B's.
  push(queue, "A", "a3");
  push(queue, "B", "b2");
  EXPECT_EQ(take(queue), "b2+");
  EXPECT_EQ(take(queue), "a3");
  queue.finished("A");
  queue.finished("A");
  queue.finished("B");
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
