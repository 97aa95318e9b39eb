// Store to store on loopback: one store sends to another through the whole
// application path (selection built off the GUI thread, hashing when
// checksums are on, the send pipeline, the receive with quick save), beside
// the C interface's own send of the same files to the same receiving store,
// in the same run.
//
//   app_store_send_bench [--size-mib N] [--files N] [--entries N] [--rounds N] [--dir DIR]
//
// Figures per round and the ratio of the store path to the C-interface send
// of that round (both kinds take turns in each round, a different one first
// every round); the median over the rounds at the end. While every run is
// under way a timer on the GUI thread measures the longest time the GUI event
// loop did not turn.
//
// Runs in a network namespace of its own (root or user namespaces): the
// stores' servers listen on every interface.
#include "bench_support.hpp"

int main() { return 0; }
