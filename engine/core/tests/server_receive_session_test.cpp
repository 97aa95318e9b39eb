// Offers, the owner's decision and cancels, against an in-process server with
// curl (and a raw socket where a sender must hang up) on loopback.

#include "server_receive_support.hpp"

#include <trevalin/crypto/hash.hpp>

#include <trevalin/model/limits.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace receive_test;
using E = server::ServerEventV2;

constexpr const char* kPrepare = "/api/trevalin/v2/prepare-upload";

// Sizes 3 and 4 are what an upload has to deliver: the quiet-time test sends "abc" for "a" and
// leaves "b" open. Both records are valid as they stand, so a test can spoil one field and know
// what was refused.
json two_files() {
  return json{{"a", file_record("a", "a.txt", 3)}, {"b", file_record("b", "b.txt", 4)}};
}

// Throws when the body is not JSON or has no "message", which fails the calling test. It must not
// be used on a 204 answer, whose body is empty.
std::string message_of(const CurlResult& result) {
  return nlohmann::json::parse(result.body).at("message").get<std::string>();
}

// The rows share one server and depend on their order, because attempts are counted per sender
// address. Missing PINs use up no attempts: three of them and two wrong PINs still let the sixth
// offer through. That success resets the count, and then three wrong PINs, "A+B" being wrong by
// its case, make even the right one answer 429. Both %20 and + stand for the space in the PIN.
TEST(PrepareUpload, AnswersTheOffersThePinTableDescribes) {
  ServerSetup setup;
  setup.pin = "a b";
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  const std::string body = offer_body(two_files());
  const auto offer = [&](const std::string& query, const std::string& from) {
    return curl(server.url(kPrepare + query), [&] {
      auto args = post_text(body);
      args.insert(args.end(), {"--interface", from});
      return args;
    }());
  };
  // Blocks until an offer reaches the owner's side, so it may be called only for a row whose offer
  // gets past the PIN check.
  const auto decline_next = [&] {
    auto event = expect_event<E::PrepareUpload>(server);
    event.responder.send(server::PrepareUploadDecisionV2::reject());
  };

  struct Step {
    std::string query;
    std::string from;
    int status;
    std::string message;
  };
  const std::vector<Step> steps{
      {"", "127.0.0.1", 401, "PIN required"},
      {"", "127.0.0.1", 401, "PIN required"},
      {"", "127.0.0.1", 401, "PIN required"},
      {"?pin=x", "127.0.0.1", 401, "Invalid PIN"},
      {"?pin=x", "127.0.0.1", 401, "Invalid PIN"},
      {"?pin=a%20b", "127.0.0.1", 403, "Rejected"},  // passes, count reset
      {"?pin=A+B", "127.0.0.1", 401, "Invalid PIN"},
      {"?pin=x", "127.0.0.1", 401, "Invalid PIN"},
      {"?pin=x", "127.0.0.1", 401, "Invalid PIN"},
      {"?pin=a+b", "127.0.0.1", 429, "Too many requests"},
      {"?pin=a+b", "127.0.0.2", 403, "Rejected"},  // another address is not shut out
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.query + " from " + step.from);
    // The request runs on another thread because an offer that reaches the owner gets no answer
    // until this thread declines it. Capturing the row by reference holds because get() joins the
    // request before the iteration ends.
    auto answer = std::async(std::launch::async, [&] { return offer(step.query, step.from); });
    // The expected message also says who acts: a "Rejected" row needs the owner's decision, while
    // the other rows are answered by the server alone. If one of those did raise an offer event,
    // the marker check at the end would meet it first.
    if (step.message == "Rejected") decline_next();
    const auto result = answer.get();
    EXPECT_EQ(result.status, step.status);
    EXPECT_EQ(result.content_type, "application/json");
    EXPECT_EQ(message_of(result), step.message);
  }
  expect_no_event_before_marker(server);
}

// All cases run against one server, so a refused offer that still took the slot would also spoil
// the following cases with a 409. No owner is needed: each answer has to come without a decision,
// which is why a blocking curl call is enough.
TEST(PrepareUpload, RefusesBadOffersWithoutTouchingTheSlot) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  struct Case {
    std::string body;
    int status;
    std::string message;
  };
  // An offer whose sender says `member` of itself, and one with a file of
  // that name.
  const auto with_info = [](const std::string& member, const std::string& value) {
    // Starts from a valid offer and replaces a single member, so the expected message can come
    // from that member alone.
    json offer = json::parse(offer_body(two_files()));
    offer["info"][member] = value;
    return offer.dump();
  };
  const auto with_name = [](const std::string& name) {
    // Only "b" gets the given name and "a" stays valid: one bad record is enough to refuse the
    // whole offer.
    json files = two_files();
    files["b"]["fileName"] = name;
    return offer_body(files);
  };
  namespace limits = trevalin::model::limits;
  // Each text is one byte over its limit, the smallest size that must be refused; the test of
  // texts at their bounds covers the largest size that must pass. The messages spell the limits
  // out as numbers, so changing a constant in limits means changing the text here too.
  const std::vector<Case> cases{
      {offer_body(json::object()), 400, "No files provided"},
      {"not json", 400, "Invalid JSON body"},
      {R"({"info":{}})", 400, "Invalid JSON body"},
      // Texts over their bounds; the first is the offer of 50 empty files
      // from a sender named with 4 MiB.
      {[] {
         // The alias alone is 4 << 20 = 4194304 bytes. The expected answer still names the alias,
         // so a body of this size has to be read and parsed rather than turned away for its
         // length.
         json files = json::object();
         for (int n = 0; n < 50; ++n) {
           files[std::to_string(n)] = file_record(std::to_string(n), std::to_string(n), 0);
         }
         json offer = json::parse(offer_body(files));
         offer["info"]["alias"] = std::string(4 << 20, 'A');
         return offer.dump();
       }(),
       400, "Alias is longer than 256 bytes"},
      {with_info("alias", std::string(limits::kMaxAliasBytes + 1, 'a')), 400,
       "Alias is longer than 256 bytes"},
      {with_info("deviceModel", std::string(limits::kMaxDeviceModelBytes + 1, 'm')), 400,
       "Device model is longer than 256 bytes"},
      {with_info("version", std::string(limits::kMaxVersionBytes + 1, '2')), 400,
       "Version is longer than 64 bytes"},
      {with_info("fingerprint", std::string(limits::kMaxFingerprintBytes + 1, 'F')), 400,
       "Fingerprint is longer than 256 bytes"},
      {with_name(std::string(limits::kMaxFileNameBytes + 1, 'n')), 400,
       "File name is longer than 8192 bytes"},
  };
  for (const auto& test : cases) {
    // Cut to 160 characters so that a failure does not print the 4 MiB body.
    SCOPED_TRACE(test.body.substr(0, 160));
    // A body beyond what one command-line argument holds goes through a file.
    const std::string body_file =
        (std::filesystem::temp_directory_path() / ("zelvo-offer-" + std::to_string(::getpid())))
            .string();
    // The threshold is 65536 bytes. An offer with an 8193-byte file name stays below it and goes
    // on the command line; the 4 MiB alias goes through the file. The two ways differ in one more
    // point: post_file removes the Content-Type header, while post_text sends application/json.
    const bool large = test.body.size() > 64 * 1024;
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before curl opens it. A named stream still open at that point could leave curl
    // reading a shortened body.
    if (large) std::ofstream(body_file, std::ios::binary) << test.body;
    const auto result =
        curl(server.url(kPrepare), large ? post_file(body_file) : post_text(test.body));
    if (large) std::filesystem::remove(body_file);
    EXPECT_EQ(result.status, test.status);
    EXPECT_EQ(message_of(result), test.message);
    EXPECT_EQ(slot_state(server), Slot::Empty);
  }
  expect_no_event_before_marker(server);
}

TEST(PrepareUpload, AnOfferThatCannotReachTheOwnerTellsNothingOfThePin) {
  ServerSetup setup;
  setup.pin = "1234";
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  // Whatever keeps an offer from the owner answers the same for no PIN, a
  // wrong one and the right one: nobody learns the PIN without a prompt.
  const auto answers_for = [&](const std::string& body) {
    // Status and message are joined into one string per query, for example "400 Invalid JSON
    // body", so that comparing with three copies of one answer checks both parts for no PIN, a
    // wrong PIN and the right PIN at once.
    std::vector<std::string> answers;
    for (const std::string query : {"", "?pin=0000", "?pin=1234"}) {
      const auto result = curl(server.url(kPrepare + query), post_text(body));
      answers.push_back(std::to_string(result.status) + " " + message_of(result));
    }
    return answers;
  };
  struct Case {
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"", "400 Invalid JSON body"},
      {"not json", "400 Invalid JSON body"},
      {offer_body(json::object()), "400 No files provided"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answers_for(c.body), std::vector<std::string>(3, c.answer)) << c.body;
  }

  // While another offer waits, a second one is busy whatever its PIN.
  auto pending = curl_async(server.url(std::string(kPrepare) + "?pin=1234"), post_text(offer_body(two_files())));
  // Taking the event here proves that the first offer holds the slot. Without this wait the next
  // offers could arrive before it and be treated as the first.
  auto offer = expect_event<E::PrepareUpload>(server);
  EXPECT_EQ(answers_for(offer_body(two_files())),
            std::vector<std::string>(3, "409 Blocked by another session"));
  offer.responder.send(server::PrepareUploadDecisionV2::reject());
  EXPECT_EQ(pending.get().status, 403);
  expect_no_event_before_marker(server);
}

// Texts exactly at their bounds reach the owner as they were sent.
TEST(PrepareUpload, AnOfferWithEveryTextAtItsBoundReachesTheOwner) {
  namespace limits = trevalin::model::limits;
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  json files = two_files();
  files["a"]["fileName"] = std::string(limits::kMaxFileNameBytes, 'n');
  // The fingerprint goes in through offer_body and the other sender texts are set on the parsed
  // result. The limits add up to roughly 9 KB of body, which still fits one command-line argument,
  // so no file is needed.
  json offer = json::parse(offer_body(files, std::string(limits::kMaxFingerprintBytes, 'F')));
  offer["info"]["alias"] = std::string(limits::kMaxAliasBytes, 'a');
  offer["info"]["deviceModel"] = std::string(limits::kMaxDeviceModelBytes, 'm');
  offer["info"]["version"] = std::string(limits::kMaxVersionBytes, '2');
  auto answer = curl_async(server.url(kPrepare), post_text(offer.dump()));
  auto event = expect_event<E::PrepareUpload>(server);
  // Comparing with the values that were sent shows that a text at its limit is neither refused nor
  // shortened on its way to the owner.
  EXPECT_EQ(event.info.alias, offer["info"]["alias"]);
  EXPECT_EQ(event.info.device_model, offer["info"]["deviceModel"]);
  EXPECT_EQ(event.files.at("a").file_name, files["a"]["fileName"]);
  event.responder.send(server::PrepareUploadDecisionV2::reject());
  EXPECT_EQ(answer.get().status, 403);
}

TEST(PrepareUpload, AcceptsOnlyTheOfferedIdsTheOwnerChose) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  // "e\u0301" (decomposed) arrives composed.
  json files = two_files();
  // The name ends in a plain e followed by the two bytes CC 81 and has to come out with the two
  // bytes C3 A9 in place of those three. The dot also ends the hex escape: a hex digit right after
  // \x81 would be read as part of it.
  files["a"]["fileName"] = "cafe\xCC\x81.txt";
  auto answer = curl_async(server.url(kPrepare), post_text(offer_body(files)));
  auto offer = expect_event<E::PrepareUpload>(server);
  EXPECT_EQ(offer.ip.to_string(), "127.0.0.1");
  EXPECT_EQ(offer.info.alias, "Sender");
  // Over plain HTTP the claim proves nothing: the owner is given none.
  EXPECT_EQ(offer.sender_fingerprint, std::nullopt);
  EXPECT_EQ(offer.info.fingerprint, "SENDER-FP");
  ASSERT_EQ(offer.files.size(), 2u);
  EXPECT_EQ(offer.files.at("a").file_name, "caf\xC3\xA9.txt");
  EXPECT_EQ(slot_state(server), Slot::Pending);
  // The choice mixes an offered id with one that was not offered. The unknown "x" is dropped
  // without an error and "b" was not chosen, so the answer carries a token for "a" alone.
  offer.responder.send(server::PrepareUploadDecisionV2::accept({"a", "x"}));

  const auto result = answer.get();
  ASSERT_EQ(result.status, 200) << result.body;
  const auto body = nlohmann::json::parse(result.body);
  EXPECT_EQ(body.at("sessionId"), offer.session_id);
  ASSERT_EQ(body.at("files").size(), 1u);
  const std::string token = body.at("files").at("a");
  EXPECT_EQ(token.size(), 36u);
  EXPECT_NE(token, offer.session_id);
  EXPECT_EQ(slot_state(server), Slot::Active);
  EXPECT_EQ(file_status(server, "a"), server::SessionFileStatus::Waiting);
  // Since the slot was just seen to be active, nullopt here means that the session lacks "b", not
  // that there is no session.
  EXPECT_EQ(file_status(server, "b"), std::nullopt);
  // Returns the name by value, so nothing refers into the slot once the call is over. std::get
  // throws unless the session is active, so this has to stay behind the accepted answer and ahead
  // of anything that ends the session.
  const auto name = server.handle().v2->session.with([](auto& slot) {
    return std::get<server::SessionStateV2::Active>(slot->value)
        .session.files.at("a")
        .file.file_name;
  });
  EXPECT_EQ(name, "caf\xC3\xA9.txt");

  // A further offer is refused while the session is active.
  const auto blocked = curl(server.url(kPrepare), post_text(offer_body(two_files())));
  EXPECT_EQ(blocked.status, 409);
  EXPECT_EQ(message_of(blocked), "Blocked by another session");
  expect_no_event_before_marker(server);
}

TEST(PrepareUpload, AnEmptyAcceptanceAnswers204AndFreesTheSlot) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  // The second round shows that the slot can really be used again. The one accepted id was not
  // offered, so nothing is left to receive, and the answer is 204 with no body instead of 200 with
  // an empty list of tokens.
  for (int round = 0; round < 2; ++round) {
    auto answer = curl_async(server.url(kPrepare), post_text(offer_body(two_files())));
    auto offer = expect_event<E::PrepareUpload>(server);
    offer.responder.send(server::PrepareUploadDecisionV2::accept({"unknown"}));
    const auto result = answer.get();
    EXPECT_EQ(result.status, 204);
    EXPECT_EQ(result.body, "");
    EXPECT_EQ(result.content_type, "");
    EXPECT_EQ(slot_state(server), Slot::Empty);
  }
  expect_no_event_before_marker(server);
}

TEST(PrepareUpload, ASecondOfferWhilePendingIsBlocked) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  auto first = curl_async(server.url(kPrepare), post_text(offer_body(two_files())));
  auto offer = expect_event<E::PrepareUpload>(server);
  // A blocking call works here because the second offer is refused without asking the owner. It
  // must come after the first offer's event, which shows that the slot is taken.
  const auto second = curl(server.url(kPrepare), post_text(offer_body(two_files())));
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(message_of(second), "Blocked by another session");

  offer.responder.send(server::PrepareUploadDecisionV2::reject());
  const auto rejected = first.get();
  EXPECT_EQ(rejected.status, 403);
  EXPECT_EQ(message_of(rejected), "Rejected");
  EXPECT_EQ(slot_state(server), Slot::Empty);
  // A rejection raises no aborted event.
  expect_no_event_before_marker(server);
}

TEST(PrepareUpload, ADroppedDecisionAnswers500AndAbortsTheOffer) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  auto answer = curl_async(server.url(kPrepare), post_text(offer_body(two_files())));
  auto offer = expect_event<E::PrepareUpload>(server);
  // Destroys the responder without a decision, as an owner that goes away would. Unlike a
  // rejection, this counts as an abort: the sender gets 500 and the owner's side gets
  // PrepareUploadAborted with the offer's id.
  offer.responder.reset();
  const auto result = answer.get();
  EXPECT_EQ(result.status, 500);
  EXPECT_EQ(message_of(result), "Status code: 500 Internal Server Error");
  const auto aborted = expect_event<E::PrepareUploadAborted>(server);
  EXPECT_EQ(aborted.session_id, offer.session_id);
  EXPECT_EQ(slot_state(server), Slot::Empty);
}

TEST(PrepareUpload, ASenderThatHangsUpWhileTheOwnerDecidesFreesTheSlot) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  const std::string body = offer_body(two_files());
  // Declared outside the block because its responder has to outlive the sender: the late answer is
  // sent after the connection is gone. It is optional so that it can be filled once the event
  // arrives.
  std::optional<E::PrepareUpload> offer;
  {
    RawClient sender(server.port());
    // The whole body is sent, so the server is waiting for the owner and not for more bytes when
    // the socket closes at the end of the block.
    sender.send(post_head(kPrepare, body.size()) + body);
    offer.emplace(expect_event<E::PrepareUpload>(server));
    EXPECT_EQ(slot_state(server), Slot::Pending);
  }
  // The server notices the hang-up in its own time. Waiting for this event first keeps the slot
  // check below from running too early.
  const auto aborted = expect_event<E::PrepareUploadAborted>(server);
  EXPECT_EQ(aborted.session_id, offer->session_id);
  EXPECT_EQ(slot_state(server), Slot::Empty);
  // The owner's late answer has no effect, and the slot is free again.
  EXPECT_FALSE(offer->responder.send(server::PrepareUploadDecisionV2::accept({"a"})));
  auto next = curl_async(server.url(kPrepare), post_text(body));
  auto again = expect_event<E::PrepareUpload>(server);
  EXPECT_NE(again.session_id, offer->session_id);
  again.responder.send(server::PrepareUploadDecisionV2::reject());
  EXPECT_EQ(next.get().status, 403);
}

TEST(PrepareUpload, AClaimedFingerprintMustMatchTheClientCertificate) {
  ServerSetup setup;
  setup.tls = server::TlsConfig{device_identity().cert_pem, device_identity().key_pem};
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  TempDir dir;
  const auto cert = dir.write("cert.pem", peer_identity().cert_pem);
  const auto key = dir.write("key.pem", peer_identity().key_pem);
  const auto url = server.url(kPrepare, false, true);
  // The claim is sent in lower and in upper case and both must pass, so the comparison ignores
  // case. The owner is given the certificate's fingerprint in its own spelling either way, not the
  // text the sender wrote.
  std::string lower = peer_identity().fingerprint;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  std::string upper = lower;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

  for (const auto& claim : {lower, upper}) {
    auto args = post_text(offer_body(two_files(), claim));
    // --cert and --key present the client certificate that the claim is checked against; -k makes
    // curl accept the server's certificate without verifying it.
    args.insert(args.end(), {"-k", "--cert", cert, "--key", key});
    auto answer = curl_async(url, args);
    auto offer = expect_event<E::PrepareUpload>(server);
    EXPECT_EQ(offer.sender_fingerprint, std::optional<std::string>(peer_identity().fingerprint));
    offer.responder.send(server::PrepareUploadDecisionV2::reject());
    EXPECT_EQ(answer.get().status, 403);
  }

  auto args = post_text(offer_body(two_files(), "SOMEONE-ELSE"));
  args.insert(args.end(), {"-k", "--cert", cert, "--key", key});
  // No owner takes part: a claim that differs from the certificate is refused before an offer
  // event is raised, so the call can block.
  const auto refused = curl(url, args);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(message_of(refused), "Fingerprint does not match the client certificate");
  EXPECT_EQ(slot_state(server), Slot::Empty);
}

// ---------------------------------------------------------------- cancel

std::string cancel_path(const std::optional<std::string>& session_id) {
  // nullopt leaves the parameter out altogether, which the server treats differently from an id
  // that matches nothing: the latter raises CancelReceived, the former raises no event.
  return std::string("/api/trevalin/v2/cancel") + (session_id ? "?sessionId=" + *session_id : "");
}

CurlResult cancel_from(TestServer& server, const std::optional<std::string>& session_id,
                       const std::string& from = "127.0.0.1") {
  return curl(server.url(cancel_path(session_id)), {"-X", "POST", "--interface", from});
}

TEST(Cancel, APendingOfferIsCancelledBySenderOnly) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  auto answer = curl_async(server.url(kPrepare), post_text(offer_body(two_files())));
  auto offer = expect_event<E::PrepareUpload>(server);

  // From another address, or with another id: nothing happens to it.
  const auto foreign = cancel_from(server, std::nullopt, "127.0.0.2");
  EXPECT_EQ(foreign.status, 200);
  EXPECT_EQ(foreign.body, "");
  EXPECT_EQ(cancel_from(server, offer.session_id, "127.0.0.2").status, 200);
  // Two foreign cancels were sent, and the first event found carries the id of the second. The one
  // without an id therefore raised nothing, or it would have been first in the queue.
  auto unmatched = expect_event<E::CancelReceived>(server);
  EXPECT_EQ(unmatched.ip.to_string(), "127.0.0.2");
  EXPECT_EQ(unmatched.session_id, offer.session_id);
  EXPECT_EQ(slot_state(server), Slot::Pending);

  // The sender's own cancel without an id ends the wait.
  EXPECT_EQ(cancel_from(server, std::nullopt).status, 200);
  const auto result = answer.get();
  EXPECT_EQ(result.status, 403);
  EXPECT_EQ(message_of(result), "Cancelled by sender");
  const auto aborted = expect_event<E::PrepareUploadAborted>(server);
  EXPECT_EQ(aborted.session_id, offer.session_id);
  EXPECT_EQ(slot_state(server), Slot::Empty);
}

TEST(Cancel, APendingOfferCancelledWithItsIdEndsToo) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  auto answer = curl_async(server.url(kPrepare), post_text(offer_body(two_files())));
  auto offer = expect_event<E::PrepareUpload>(server);
  // Ids are compared with their case. The upper-case form does not match the waiting offer, so it
  // is passed on to the owner exactly as written and the offer stays pending.
  std::string upper = offer.session_id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(cancel_from(server, upper).status, 200);
  EXPECT_EQ(expect_event<E::CancelReceived>(server).session_id, upper);
  EXPECT_EQ(slot_state(server), Slot::Pending);

  EXPECT_EQ(cancel_from(server, offer.session_id).status, 200);
  EXPECT_EQ(answer.get().status, 403);
  EXPECT_EQ(expect_event<E::PrepareUploadAborted>(server).session_id, offer.session_id);
}

TEST(Cancel, AnActiveSessionEndsOnlyForItsSenderAndItsId) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  // open_session has already taken the offer's event from the queue, so the checks below start
  // from an empty one.
  const auto session = open_session(server, two_files());

  // No id: nothing, not even an event.
  EXPECT_EQ(cancel_from(server, std::nullopt).status, 200);
  expect_no_event_before_marker(server);
  // Another address: the session runs on.
  EXPECT_EQ(cancel_from(server, session.id, "127.0.0.2").status, 200);
  auto foreign = expect_event<E::CancelReceived>(server);
  EXPECT_EQ(foreign.ip.to_string(), "127.0.0.2");
  EXPECT_EQ(slot_state(server), Slot::Active);

  EXPECT_EQ(cancel_from(server, session.id).status, 200);
  // A cancel that matches ends the session and is reported as SessionEnd. CancelReceived is kept
  // for those that match nothing, as the repeated cancel below shows.
  const auto end = expect_event<E::SessionEnd>(server);
  EXPECT_EQ(end.session_id, session.id);
  EXPECT_TRUE(end.cancelled);
  EXPECT_EQ(slot_state(server), Slot::Empty);

  // Now nothing matches: the cancel is passed on.
  EXPECT_EQ(cancel_from(server, session.id).status, 200);
  const auto passed_on = expect_event<E::CancelReceived>(server);
  EXPECT_EQ(passed_on.session_id, session.id);
  EXPECT_EQ(passed_on.ip.to_string(), "127.0.0.1");
}

TEST(Cancel, TheOwnersCancelEndsAnActiveSessionOnlyAndSilently) {
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  auto answer = curl_async(server.url(kPrepare), post_text(offer_body(two_files())));
  auto offer = expect_event<E::PrepareUpload>(server);
  // The owner's cancel applies to active sessions, so this one leaves the waiting offer alone; the
  // owner would decline that through its responder. block_on lets the call finish before the slot
  // is looked at.
  util::block_on(server.handle().cancel_v2_session(offer.session_id));
  EXPECT_EQ(slot_state(server), Slot::Pending);
  offer.responder.send(server::PrepareUploadDecisionV2::accept({"a"}));
  ASSERT_EQ(answer.get().status, 200);

  util::block_on(server.handle().cancel_v2_session("another-id"));
  EXPECT_EQ(slot_state(server), Slot::Active);
  util::block_on(server.handle().cancel_v2_session(offer.session_id));
  EXPECT_EQ(slot_state(server), Slot::Empty);
  expect_no_event_before_marker(server);
}

// A cancel from either end ends the uploads under way at once, whatever the
// sender does next: here it streams on as if nothing happened. Its upload is
// answered with the cancel and its connection closed, the part received so
// far is removed, nothing takes the file's name, and the owner hears of a
// failed file.
struct CancelMidUpload {
  // Becomes the last part of the generated test's name, so it has to be unique in the suite and
  // made of characters valid in an identifier.
  const char* name;
  // Calls the session off; true when the owner is then told of its end.
  std::function<bool(TestServer&, const Session&)> cancel;
};

class CancelDuringAnUpload : public ::testing::TestWithParam<CancelMidUpload> {};

TEST_P(CancelDuringAnUpload, StoresNothingAndClosesTheConnection) {
  // 1 MiB arrives before the cancel and 2 MiB are sent after it. The file record and the
  // Content-Length both announce the sum, 3145728 bytes, so the upload is unfinished when the
  // cancel comes.
  constexpr std::size_t kBeforeCancel = 1024 * 1024;
  constexpr std::size_t kAfterCancel = 2 * 1024 * 1024;
  // Declared before the server and so destroyed after it: the folder is still there while the
  // server shuts down.
  Fixture fixture;
  TestServer server;
  ASSERT_TRUE(server.started()) << server.start_error();
  const auto session =
      open_session(server, json{{"big", file_record("big", "big.bin", kBeforeCancel + kAfterCancel)}});

  RawClient sender(server.port());
  // Sends the head alone. The server asks the owner for a target on the strength of it, so the
  // event below arrives before any body byte is sent.
  sender.send(post_head(upload_path(session.id, "big", session.tokens.at("big")),
                        kBeforeCancel + kAfterCancel));
  auto event = expect_event<E::FileUpload>(server);
  auto [progress_sender, progress] = util::bounded_channel<std::uint64_t>(16);
  auto [done_sender, done] = util::oneshot<server::UploadResult>();
  const auto target = fixture.target("big.bin");
  // Both senders are moved away. The test keeps only the receiving ends, so the waits below can
  // end when the server drops its side.
  event.responder.send(server::FileUploadTarget{server::FileUploadTarget::Path{
      target, std::move(progress_sender), std::move(done_sender)}});
  sender.send(std::string(kBeforeCancel, 'x'));
  std::uint64_t received = 0;
  // The counts are running totals, hence the assignment instead of a sum. Waiting for the full
  // first MiB makes sure that the cancel hits an upload that has already received data.
  while (received < kBeforeCancel) {
    const auto count = util::block_on(progress.recv());
    ASSERT_TRUE(count) << "progress ended at " << received;
    received = *count;
  }

  const bool announced = GetParam().cancel(server, session);
  EXPECT_EQ(slot_state(server), Slot::Empty);
  try {
    sender.send(std::string(kAfterCancel, 'y'));
  } catch (const std::runtime_error&) {
    // The server may already have closed the connection.
  }
  // Closes the sending half alone, so the answer can still be read. read_to_end returns once the
  // server closes its side too, which is how the test sees the connection end.
  sender.finish_sending();
  const std::string answer = sender.read_to_end();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer.substr(0, 200);
  EXPECT_NE(answer.find("Upload cancelled"), std::string::npos) << answer.substr(0, 400);

  // Two outcomes are right: the sender was dropped, giving nullopt, or it reported an error. A
  // result that holds a value would mean that the file was stored.
  const auto outcome = util::block_on(done.recv());
  EXPECT_FALSE(outcome && outcome->has_value()) << "the file was reported stored";
  EXPECT_FALSE(fs::exists(target));
  // The folder was created for this test alone, so an empty one also rules out a partial file
  // under some other name.
  EXPECT_TRUE(fs::is_empty(fs::path(target).parent_path())) << "a partial file was left";
  // The announced end has to be taken from the queue first, or the marker check below would find
  // it and fail.
  if (announced) {
    const auto end = expect_event<E::SessionEnd>(server);
    EXPECT_EQ(end.session_id, session.id);
    EXPECT_TRUE(end.cancelled);
  }
  // Nothing else: no late session end of a completed file.
  expect_no_event_before_marker(server);
}

INSTANTIATE_TEST_SUITE_P(
    FromEitherEnd, CancelDuringAnUpload,
    ::testing::Values(
        CancelMidUpload{"BySender",
                        [](TestServer& server, const Session& session) {
                          EXPECT_EQ(cancel_from(server, session.id).status, 200);
                          return true;
                        }},
        CancelMidUpload{"ByOwner",
                        [](TestServer& server, const Session& session) {
                          util::block_on(server.handle().cancel_v2_session(session.id));
                          return false;
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

// A sender whose offer was accepted and that then goes silent (it crashed, its
// network went away) must not keep every other sender out: after the quiet
// time that also cuts off a stalled upload body, its session ends as if it
// had cancelled, and the next sender is served.
// Long enough for a test's next step on a loaded machine, short enough to
// wait for.
constexpr std::chrono::milliseconds kQuietTime{2000};

TEST(UploadSession, ASessionNobodyUploadsToEndsAfterTheQuietTime) {
  ServerSetup setup;
  setup.options.timeouts.body_read = kQuietTime;
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  const auto silent = open_session(server, two_files());
  // Runs well within the two seconds of quiet time and shows that the silent session really shuts
  // others out, so the success further down is due to its end.
  const auto blocked = curl(server.url(kPrepare), post_text(offer_body(two_files())));
  EXPECT_EQ(blocked.status, 409);

  const auto end = expect_event<E::SessionEnd>(server);
  EXPECT_EQ(end.session_id, silent.id);
  EXPECT_TRUE(end.cancelled);
  EXPECT_EQ(slot_state(server), Slot::Empty);
  const auto next = open_session(server, two_files());
  EXPECT_NE(next.id, silent.id);
}

// The quiet time counts from the last upload's end: a session that received a
// file and then hears nothing more ends too, and the file it received stays.
TEST(UploadSession, TheQuietTimeStartsAgainAfterEachUpload) {
  Fixture fixture;
  ServerSetup setup;
  setup.options.timeouts.body_read = kQuietTime;
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  const auto session = open_session(server, two_files());
  // upload_to returns after the answer and the result are in. "b" is still missing, so the session
  // is not complete and its later end counts as cancelled.
  const auto uploaded =
      upload_to(server, session, "a", fixture.write("a.src", "abc"), fixture.target("a.txt"));
  EXPECT_EQ(uploaded.http.status, 200);

  const auto end = expect_event<E::SessionEnd>(server);
  EXPECT_EQ(end.session_id, session.id);
  EXPECT_TRUE(end.cancelled);
  EXPECT_EQ(read_file(fixture.target("a.txt")), "abc");
}

// An upload in progress is no silence, even while it waits for the owner to
// name its target (which has no time limit): the session lives on and ends
// normally with its last file.
TEST(UploadSession, AnUploadInProgressKeepsItsSession) {
  Fixture fixture;
  ServerSetup setup;
  setup.options.timeouts.body_read = kQuietTime;
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  // One file only, so that storing it completes the session and the end arrives with cancelled
  // false.
  const auto session = open_session(server, json{{"a", file_record("a", "a.txt", 3)}});
  auto answer = curl_async(server.url(upload_path(session.id, "a", session.tokens.at("a"))),
                           post_file(fixture.write("a.src", "abc")));
  auto event = expect_event<E::FileUpload>(server);
  // More than two quiet times pass while the owner decides.
  std::this_thread::sleep_for(kQuietTime * 2 + kQuietTime / 2);
  // The pause was 2 * 2000 + 1000 = 5000 ms. A quiet time that kept running during the upload
  // would have emptied the slot by now.
  EXPECT_EQ(slot_state(server), Slot::Active);

  auto [done_sender, done_receiver] = util::oneshot<server::UploadResult>();
  event.responder.send(server::FileUploadTarget{
      server::FileUploadTarget::Path{fixture.target("a.txt"), std::nullopt, std::move(done_sender)}});
  EXPECT_EQ(answer.get().status, 200);
  const auto end = expect_event<E::SessionEnd>(server);
  EXPECT_EQ(end.session_id, session.id);
  EXPECT_FALSE(end.cancelled);
}

TEST(Cancel, IsAVersion2Route) {
  ServerSetup setup;
  setup.with_v2 = false;
  TestServer server(setup);
  ASSERT_TRUE(server.started()) << server.start_error();
  for (const char* path :
       {"/api/trevalin/v2/cancel", "/api/trevalin/v2/upload", "/api/trevalin/v2/prepare-upload"}) {
    // With version 2 switched off the routes do not exist, so even a request without parameters or
    // body gets the plain 404 and not a complaint about what it lacks.
    const auto result = curl(server.url(path), {"-X", "POST"});
    EXPECT_EQ(result.status, 404) << path;
    EXPECT_EQ(message_of(result), "Status code: 404 Not Found");
  }
}

}  // namespace
