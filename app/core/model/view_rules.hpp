#pragma once
// Rules that both the state and the views need, kept once here: the byte-count
// text, the receive address, which addresses count as web addresses, and the
// maker's pages. The views reach them through the QML module's helpers.

#include <QString>
#include <QVariant>

namespace zelvo {

// Adds two byte counts, pinned to the signed 64-bit range: peers announce the
// sizes, so a sum of them may exceed it.
qint64 saturatingAdd(qint64 a, qint64 b);

// The one byte-count text: units B, KB, MB, GB, TB on a base of 1000 (file
// sizes as a file manager shows them), no fraction for B and KB, one for MB,
// two for GB and TB, trailing zeros dropped, and a value of zero or less shown
// as "0 B".
QString byteCountText(qint64 bytes);

// The address a browser or a peer uses to reach this device's server:
// "http(s)://", the address, ":" and the port.
QString receiveAddress(bool useHttps, const QString& ip, int port);

// Whether `text` (trimmed) is an http or https address with a host. Nothing
// else is ever handed to the desktop from a button labelled as a web page, so
// a configured value can never open a local file or run a script.
bool isWebAddress(const QString& text);

// The maker's web site and support page: the configured ones where they are
// web addresses, else the built-in ones.
struct MakerAddresses {
  QString website;
  QString support;
};
MakerAddresses makerAddresses(const QVariant& websiteSetting = {},
                              const QVariant& supportSetting = {});

}  // namespace zelvo
