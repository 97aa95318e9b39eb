#pragma once
// Qt's model tester on every list model a store publishes, for as long as the
// store lives: whatever drives the store (a scripted session, the real
// engine, a view test), each row it inserts, moves, removes or changes is
// checked against the contract the views rely on. A broken contract ends the
// test program at once with the check that failed.

#include "store/zelvo_store.hpp"

#include <QAbstractItemModelTester>

#include <vector>

namespace zelvo::testing {

// The store's list models, as the views reach them.
inline std::vector<QAbstractItemModel*> storeModels(const ZelvoStore& store) {
  return {store.peers()->nearbyDevices(),
          store.selection()->selectedItems(),
          store.selection()->installedApps(),
          store.transfers()->activeTransfer()->rows(),
          store.transfers()->incomingRequest()->offers(),
          store.receiveHistory()->entries(),
          store.appSettings()->languageOptions()};
}

// Each tester is a child of its model and goes with it.
inline void testStoreModels(const ZelvoStore& store) {
  for (QAbstractItemModel* model : storeModels(store)) {
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal, model);
  }
}

}  // namespace zelvo::testing
