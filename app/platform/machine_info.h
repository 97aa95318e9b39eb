// The machine's model and names.
#pragma once

#include <QString>

namespace zelvo::platform {

// The hardware model (DMI product name, else the device-tree model); empty
// when neither is readable. The roots are injectable for tests.
QString hardwareModel(
    const QString& dmiProductNamePath = QStringLiteral("/sys/class/dmi/id/product_name"),
    const QString& deviceTreeModelPath = QStringLiteral("/proc/device-tree/model"));

// The user-visible machine name: PRETTY_HOSTNAME of /etc/machine-info; empty
// when unset.
QString prettyHostName(const QString& machineInfoPath = QStringLiteral("/etc/machine-info"));

// The kernel's host name.
QString hostName();

}  // namespace zelvo::platform
