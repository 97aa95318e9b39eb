/*
 * Registers C++ types declared elsewhere with the QML type system, through small carrier structs
 * that hold no data of their own. Each struct names its target with QML_FOREIGN, so the
 * registration stays apart from the target's own declaration, and Q_GADGET gives the struct the
 * meta-object in which the macros leave their notes. Three forms appear: object types marked
 * uncreatable, one creatable object type, and value types. Qt's build tools collect the notes and
 * generate the registration, so nothing here has to be called.
 */
#pragma once
// The application state's types as the views know them: the store, its parts,
// the objects and list models it publishes, the records the views get whole,
// and the enumerations (as `Zelvo.<Enum>.<member>`). The state creates every
// one of them; QML only reads them, so none can be created there.

#include <QtQml/qqml.h>

#include "texts/app_strings.h"
#include "model/list_models.hpp"
#include "model/models.h"
#include "store/store_parts.hpp"
#include "transfers/transfer_objects.hpp"
#include "store/zelvo_store.hpp"

namespace zelvo::ui {

namespace ZelvoEnumsForeign {
// A namespace cannot hold Q_GADGET, so Q_NAMESPACE gives this one its meta-object. QML sees only
// those enumerations that zelvo::model itself exposes to the meta-object system.
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(zelvo::model)
QML_NAMED_ELEMENT(Zelvo)
}  // namespace ZelvoEnumsForeign

// The uncreatable reason is the error text QML reports when a view tries to declare a `ZelvoStore
// {}`. The name stays usable as a property or parameter type. The generated registration needs the
// complete type, so a forward declaration in place of the include above would not do.
struct ZelvoStoreForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::ZelvoStore)
  QML_NAMED_ELEMENT(ZelvoStore)
  QML_UNCREATABLE("Made by the application.")
};
struct NetworkStateForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::NetworkState)
  QML_NAMED_ELEMENT(NetworkState)
  QML_UNCREATABLE("A part of the store.")
};
struct PeersStateForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::PeersState)
  QML_NAMED_ELEMENT(PeersState)
  QML_UNCREATABLE("A part of the store.")
};
struct SelectionStateForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::SelectionState)
  QML_NAMED_ELEMENT(SelectionState)
  QML_UNCREATABLE("A part of the store.")
};
struct TransfersStateForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::TransfersState)
  QML_NAMED_ELEMENT(TransfersState)
  QML_UNCREATABLE("A part of the store.")
};
struct HistoryStateForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::HistoryState)
  QML_NAMED_ELEMENT(HistoryState)
  QML_UNCREATABLE("A part of the store.")
};
struct WindowStateForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::WindowState)
  QML_NAMED_ELEMENT(WindowState)
  QML_UNCREATABLE("A part of the store.")
};
struct SettingsStateForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::SettingsState)
  QML_NAMED_ELEMENT(SettingsState)
  QML_UNCREATABLE("A part of the store.")
};
struct ActiveTransferForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::ActiveTransfer)
  QML_NAMED_ELEMENT(ActiveTransfer)
  QML_UNCREATABLE("Published by the store.")
};
struct IncomingRequestForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::IncomingRequest)
  QML_NAMED_ELEMENT(IncomingRequest)
  QML_UNCREATABLE("Published by the store.")
};
struct PinPromptForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::PinPrompt)
  QML_NAMED_ELEMENT(PinPrompt)
  QML_UNCREATABLE("Published by the store.")
};
struct RecordListModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::RecordListModel)
  QML_NAMED_ELEMENT(RecordListModel)
  QML_UNCREATABLE("Published by the store.")
};
struct DeviceListModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::DeviceListModel)
  QML_NAMED_ELEMENT(DeviceListModel)
  QML_UNCREATABLE("Published by the store.")
};
struct SelectedItemsModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::SelectedItemsModel)
  QML_NAMED_ELEMENT(SelectedItemsModel)
  QML_UNCREATABLE("Published by the store.")
};
struct InstalledAppsModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::InstalledAppsModel)
  QML_NAMED_ELEMENT(InstalledAppsModel)
  QML_UNCREATABLE("Published by the store.")
};
struct IncomingOffersModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::IncomingOffersModel)
  QML_NAMED_ELEMENT(IncomingOffersModel)
  QML_UNCREATABLE("Published by the store.")
};
struct TransferRowsModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::TransferRowsModel)
  QML_NAMED_ELEMENT(TransferRowsModel)
  QML_UNCREATABLE("Published by the store.")
};
struct HistoryListModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::HistoryListModel)
  QML_NAMED_ELEMENT(HistoryListModel)
  QML_UNCREATABLE("Published by the store.")
};
struct LanguageListModelForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::LanguageListModel)
  QML_NAMED_ELEMENT(LanguageListModel)
  QML_UNCREATABLE("Published by the store.")
};
// The one type views make themselves: the picker's filter over the store's
// list of applications.
struct InstalledAppsFilterForeign {
  // With no QML_UNCREATABLE, the engine constructs the object itself when a view declares one, so
  // the target must stay default constructible.
  Q_GADGET
  QML_FOREIGN(zelvo::InstalledAppsFilter)
  QML_NAMED_ELEMENT(InstalledAppsFilter)
};

// Records the views get whole, as values.
struct PeerDeviceForeign {
  // A value type's QML name must begin with a lower-case letter, unlike an object type's. It needs
  // no uncreatable reason: a value is copied and has no owner.
  Q_GADGET
  QML_FOREIGN(zelvo::PeerDevice)
  QML_VALUE_TYPE(peerDevice)
};
struct DeviceChannelInfoForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::DeviceChannelInfo)
  QML_VALUE_TYPE(deviceChannelInfo)
};
struct AppStringsForeign {
  Q_GADGET
  QML_FOREIGN(zelvo::AppStrings)
  QML_VALUE_TYPE(appStrings)
};

}  // namespace zelvo::ui
