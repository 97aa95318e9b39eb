#pragma once

// Pieces shared by the upload-session routes of the version 2 API (prepare-
// upload, upload, cancel); not for use outside them.

#include <trevalin/http/server/app_state.hpp>
#include <trevalin/http/server/events.hpp>
#include <trevalin/util/channel.hpp>
#include <trevalin/util/oneshot.hpp>

#include <memory>
#include <string>

namespace trevalin::http::server::v2::session {

// A random UUID version 4 in its hyphenated lower-case form, from the
// cryptographically secure generator: session ids and upload tokens.
std::string random_uuid();

// Sends an event that the owner must receive even when the request raising it
// is dropped while the channel is full: the waiting send runs as a task of its
// own, started before this returns. The receiver tells when the event is
// queued (true) or that the channel is closed (false); waiting on it keeps the
// events of one request in order.
util::OneshotReceiver<bool> start_delivery(util::ChannelSender<ServerEventV2> events,
                                           ServerEventV2 event);

// Watches the active session with this id until it is gone: once it has had
// no upload in progress for `V2State::quiet_session_limit`, it ends as a
// cancel by its sender would end it (the slot emptied, SessionEnd with
// `cancelled`), so that a sender that vanished after its offer was accepted
// does not keep every other sender out. Holds no share of the state while it
// waits, and stops with the server.
void watch_for_silence(const std::shared_ptr<V2State>& state, std::string session_id);

}  // namespace trevalin::http::server::v2::session
