// The send selection and the list of installed applications.
#include "zelvo_store.hpp"

namespace zelvo {

void ZelvoStore::addUrlsToSelection(const QVariantList& urls) {
  Q_UNUSED(urls);
}

void ZelvoStore::receiveDroppedUrls(const QVariantList& urls) {
  Q_UNUSED(urls);
}

bool ZelvoStore::handleDrop(const QVariantList& urls, const QVariantList& texts) {
  Q_UNUSED(urls);
  Q_UNUSED(texts);
  return false;
}

void ZelvoStore::addTextToSelection(const QString& text) {
  Q_UNUSED(text);
}

void ZelvoStore::removeSelectedItem(const QString& id) {
  Q_UNUSED(id);
}

void ZelvoStore::clearSelection() {}

void ZelvoStore::loadInstalledApps() {}

}  // namespace zelvo
