import QtQuick
import Zelvo.Ui

// The heading of the Send page's nearby devices: the title, the send mode
// picker (whether the selection stays after a send), the manual address
// button and the scan button, which turns while a scan runs.
WrappingHeader {
    id: devicesHeader

    required property ZelvoStore store
    property appStrings strings
    property bool scanning: false

    signal openManualConnect()


    leading: [
    PageText {
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        width: Math.min(implicitWidth, devicesHeader.width - sendModePicker.width - 10)
        elide: Text.ElideRight
        text: devicesHeader.strings.nearbyDevices
        font.pixelSize: Look.type.title2 // 17.5, rounded
        font.bold: true
        color: Look.primaryText
        Accessible.role: Accessible.Heading
    },
    GlassSegmentedPicker {
        id: sendModePicker
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        objectName: "sendModePicker"
        compact: true
        name: devicesHeader.strings.nearbyDevices
        options: [
            SegmentOption { value: Zelvo.SendMode.single; title: devicesHeader.strings.sendModeSingle },
            SegmentOption { value: Zelvo.SendMode.multiple; title: devicesHeader.strings.sendModeMultiple }
        ]
        value: devicesHeader.store.appSettings.sendMode
        onActivated: (value) => devicesHeader.store.appSettings.setSendMode(value)
    }
    ]
    trailing: [
    SecondaryCapsuleButton {
        id: addressButton
        objectName: "addressButton"
        compact: true
        text: devicesHeader.strings.manualConnect
        onClicked: devicesHeader.openManualConnect()
        contentItem: SymbolLabel {
            symbol: "number"
            text: addressButton.text
            font: addressButton.font
        }
    },
    PrimaryCapsuleButton {
        id: scanButton
        objectName: "scanButton"
        compact: true
        enabled: !devicesHeader.scanning
        text: devicesHeader.scanning ? devicesHeader.strings.scanning : devicesHeader.strings.scan
        onClicked: devicesHeader.store.peers.scanNearbyDevices()
        contentItem: SendScanLabel {
            scanning: devicesHeader.scanning
            text: scanButton.text
            font: scanButton.font
            color: scanButton.glass && !scanButton.dark ? Look.emeraldDeep : Look.white(1)
        }
    }
    ]
}
