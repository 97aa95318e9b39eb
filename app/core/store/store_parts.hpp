#pragma once
// The parts of the store, one per area, as the views reach them
// (`store.<part>`; see zelvo_store.hpp for the names). Each part owns its
// state and its operations; the store only creates and connects them.
//
// Text values that may be absent are "" when absent; where the difference
// matters a `has…` property says so.

#include "history/history_state.hpp"
#include "network/network_state.hpp"
#include "peers/peers_state.hpp"
#include "selection/selection_state.hpp"
#include "settings/settings_state.hpp"
#include "transfers/transfers_state.hpp"
#include "window/window_state.hpp"
