import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Zelvo.Ui

// The panel through which the user follows and drives the self-update: one
// panel per state of the update manager, over a dimmed window. The main view
// keeps it in its top-level stack; it draws itself only while the manager
// asks for it. Its texts are fixed English texts.
FocusScope {
    id: modal

    required property var updateManager
    // Opens an address in the user's browser; tests put a recorder here.
    property var openExternally: function (url) { Qt.openUrlExternally(url); }

    readonly property bool shown: !!updateManager && updateManager.showModal
    readonly property string managerPhase: updateManager ? updateManager.state : "idle"
    // The panel on show: the manager's state, except that the last panel stays
    // while the modal fades out after the manager went back to idle.
    property string phase: "idle"
    onManagerPhaseChanged: if (managerPhase !== "idle" || shown) phase = managerPhase
    Component.onCompleted: phase = managerPhase
    readonly property bool installing: phase === "installing"
    readonly property bool dark: Look.dark
    readonly property bool glass: Look.useLiquidGlass
    // Green for text and icons, a deeper green on tinted chips, the tint itself.
    readonly property color greenText: dark ? Look.emeraldSoftDark : Look.emerald
    readonly property color deepGreen: dark ? Look.emeraldSoftDark : Look.emeraldDeep
    readonly property color emeraldTint: Look.alpha(Look.emerald, dark ? 0.24 : 0.14)
    readonly property color orange: dark ? Look.rgb(255, 159, 10) : Look.rgb(255, 149, 0)

    anchors.fill: parent
    z: 150
    // Still drawn while it fades out after the manager hid it.
    visible: shown || card.opacity > 0
    enabled: shown

    Accessible.role: Accessible.Dialog
    Accessible.name: "Software Update"

    onShownChanged: {
        if (!shown)
            return;
        phase = managerPhase;
        forceActiveFocus();
    }

    // The close button and the backdrop: closing is refused while the
    // installer runs, since it cannot be stopped half way.
    function close() {
        if (!installing)
            updateManager.dismiss();
    }

    Rectangle {
        id: backdrop
        objectName: "backdrop"
        anchors.fill: parent
        color: "black"
        opacity: modal.shown ? 0.42 : 0
        Behavior on opacity {
            enabled: Look.motion
            NumberAnimation { duration: 280; easing.type: Easing.OutCubic }
        }

        // Takes every pointer event, so nothing under the modal reacts.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onClicked: modal.close()
            onWheel: (wheel) => { wheel.accepted = true; }
        }
    }

    Item {
        id: card
        objectName: "card"
        anchors.centerIn: parent
        width: 390
        height: rows.implicitHeight
        opacity: modal.shown ? 1 : 0
        scale: modal.shown ? 1 : 0.94
        Behavior on opacity {
            enabled: Look.motion
            NumberAnimation { duration: 280; easing.type: Easing.OutCubic }
        }
        Behavior on scale {
            enabled: Look.motion
            NumberAnimation { duration: 320; easing.type: Easing.OutBack; easing.overshoot: 0.8 }
        }

        SoftShadow {
            shapeRadius: 22
            blur: modal.glass ? 26 : 14
            offsetY: modal.glass ? 12 : 4
            color: modal.glass ? Look.black(0.32) : Look.black(modal.dark ? 0.26 : 0.055)
        }
        WindowBackdrop {
            anchors.fill: parent
            visible: modal.glass
            cornerRadius: 22
            isDark: modal.dark
        }
        Rectangle {
            anchors.fill: parent
            visible: !modal.glass
            radius: 22
            color: Look.detailBackground
        }
        // The border lies inside the card's edge.
        Item {
            anchors.fill: parent
            anchors.margins: 0.5
            visible: modal.glass

            GradientHairline {
                radius: 21.5
                lineWidth: 1
                startColor: Look.white(modal.dark ? 0.2 : 0.72)
                endColor: Look.white(modal.dark ? 0.05 : 0.25)
            }
        }
        Rectangle {
            anchors.fill: parent
            visible: !modal.glass
            radius: 22
            color: "transparent"
            border.width: 1
            border.color: modal.dark ? Look.white(0.24) : "white"
        }

        // Clicks on the card never reach the backdrop.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        ColumnLayout {
            id: rows
            width: parent.width
            spacing: 0

            // Close row.
            RowLayout {
                Layout.fillWidth: true
                spacing: 0

                Item { Layout.fillWidth: true }
                Item {
                    objectName: "closeSpacer"
                    visible: modal.installing
                    implicitWidth: 1
                    implicitHeight: 33
                }
                T.AbstractButton {
                    id: closeButton
                    objectName: "closeButton"
                    visible: !modal.installing
                    Layout.topMargin: 14
                    Layout.rightMargin: 14
                    implicitWidth: modal.glass ? 26 : 22
                    implicitHeight: modal.glass ? 26 : 22
                    hoverEnabled: true
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: "Close"
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: modal.close()

                    contentItem: Item {
                        MirrorGlass {
                            visible: modal.glass
                            radius: width / 2
                            interactive: true
                            hovered: closeButton.hovered
                        }
                        SymbolIcon {
                            anchors.centerIn: parent
                            name: modal.glass ? "xmark" : "xmark.circle.fill"
                            size: modal.glass ? 11 : 19
                            font.bold: true
                            color: Look.secondaryText
                        }
                        FocusRing {
                            visible: closeButton.visualFocus
                            cornerRadius: width / 2
                        }
                    }
                }
            }

            // Panel row: one panel per state; none for idle.
            Item {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.bottomMargin: 22
                implicitHeight: panels.implicitHeight
                visible: modal.phase !== "idle"

                ColumnLayout {
                    id: panels
                    width: parent.width
                    spacing: 0

                    // checking
                    Panel {
                        objectName: "checkingPanel"
                        forPhase: "checking"
                        spacing: 12
                        Layout.topMargin: 8
                        Layout.bottomMargin: 8

                        IconTile {
                            color: Look.alpha(Look.emerald, modal.dark ? 0.22 : 0.12)
                            Spinner {
                                anchors.centerIn: parent
                                scale: 1.05
                                color: modal.dark ? Look.white(0.8) : Look.black(0.55)
                            }
                        }
                        TextBlock {
                            Title {
                                text: "Checking for Updates"
                                font.pixelSize: 17  // 17.5 points, whole pixels only
                            }
                            Body { text: "Connecting to update server..." }
                        }
                    }

                    // upToDate
                    Panel {
                        objectName: "upToDatePanel"
                        forPhase: "upToDate"

                        IconTile {
                            gradient: Look.emeraldGradient
                            TileSymbol { name: "checkmark"; size: 26 }
                        }
                        TextBlock {
                            Title { text: "You're Up to Date" }
                            RowLayout {
                                Layout.alignment: Qt.AlignHCenter
                                spacing: 6
                                Chip {
                                    objectName: "versionChip"
                                    text: "Version " + modal.updateManager.currentVersion
                                    font.weight: Font.DemiBold
                                    textColor: modal.deepGreen
                                    sidePadding: 9
                                    tint: modal.emeraldTint
                                }
                                Chip {
                                    text: "Latest Release"
                                    font.weight: Font.DemiBold
                                    textColor: Look.secondaryText
                                    sidePadding: 9
                                }
                            }
                            Body {
                                objectName: "upToDateLine"
                                Layout.topMargin: 4
                                centred: true
                                text: "Zelvo " + modal.updateManager.currentVersion
                                      + " is currently the newest version available."
                            }
                        }
                        PrimaryCapsuleButton {
                            id: doneButton
                            objectName: "doneButton"
                            Layout.topMargin: 4
                            fullWidth: true
                            text: "Done"
                            onClicked: modal.updateManager.dismiss()
                        }
                    }

                    // available
                    Panel {
                        objectName: "availablePanel"
                        forPhase: "available"

                        IconTile {
                            gradient: Look.emeraldGradient
                            TileSymbol { name: "arrow.down.circle.fill"; size: 30 }
                        }
                        TextBlock {
                            Title { text: "New Version Available!" }
                            RowLayout {
                                Layout.alignment: Qt.AlignHCenter
                                spacing: 6
                                Text {
                                    objectName: "fromVersion"
                                    text: "v" + modal.updateManager.currentVersion
                                    font.pixelSize: 12
                                    font.weight: Font.Medium
                                    color: Look.secondaryText
                                    Accessible.role: Accessible.StaticText
                                    Accessible.name: "Installed version " + text
                                }
                                SymbolIcon {
                                    name: "arrow.right"
                                    size: 10
                                    font.bold: true
                                    color: Look.secondaryText
                                }
                                Chip {
                                    objectName: "toVersion"
                                    text: "v" + modal.updateManager.updateVersion
                                    font.bold: true
                                    textColor: modal.deepGreen
                                    sidePadding: 8
                                    tint: modal.emeraldTint
                                    Accessible.name: "New version " + text
                                }
                            }
                            Body {
                                objectName: "availableLine"
                                Layout.topMargin: 4
                                centred: true
                                text: "Zelvo " + modal.updateManager.updateVersion
                                      + " is ready to install with performance improvements and updates."
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 10

                            PrimaryCapsuleButton {
                                id: updateButton
                                objectName: "updateButton"
                                fullWidth: true
                                text: "Update Automatically"
                                contentItem: RowLayout {
                                    spacing: 6
                                    Item { Layout.fillWidth: true }
                                    SymbolIcon {
                                        name: "arrow.down.circle.fill"
                                        size: 15
                                        color: updateButton.glass && !updateButton.dark ? Look.emeraldDeep : "white"
                                    }
                                    Text {
                                        text: updateButton.text
                                        font: updateButton.font
                                        color: updateButton.glass && !updateButton.dark ? Look.emeraldDeep : "white"
                                        Accessible.ignored: true
                                    }
                                    Item { Layout.fillWidth: true }
                                }
                                onClicked: modal.updateManager.startAutoUpdate()
                            }
                            RowLayout {
                                Layout.alignment: Qt.AlignHCenter
                                Layout.topMargin: 2
                                spacing: 12

                                SmallLink {
                                    objectName: "browserLink"
                                    text: "Download via Browser"
                                    textColor: modal.greenText
                                    onClicked: {
                                        modal.openExternally(modal.updateManager.downloadUrl);
                                        modal.updateManager.dismiss();
                                    }
                                }
                                Dot {}
                                SmallLink {
                                    objectName: "skipLink"
                                    text: "Skip"
                                    onClicked: modal.updateManager.skipVersion(modal.updateManager.updateVersion)
                                }
                                Dot {}
                                SmallLink {
                                    objectName: "cancelLink"
                                    text: "Cancel"
                                    onClicked: modal.updateManager.dismiss()
                                }
                            }
                        }
                    }

                    // downloading
                    Panel {
                        objectName: "downloadingPanel"
                        forPhase: "downloading"

                        IconTile {
                            gradient: Look.emeraldGradient
                            TileSymbol { name: "arrow.down.circle.fill"; size: 28 }
                        }
                        TextBlock {
                            Title { text: "Downloading Update..." }
                            Text {
                                objectName: "progressLine"
                                Layout.alignment: Qt.AlignHCenter
                                text: modal.updateManager.receivedBytes + " of " + modal.updateManager.totalBytes
                                      + " (" + Math.trunc(modal.updateManager.progress * 100) + "%)"
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                color: modal.greenText
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                        SheetProgressBar {
                            objectName: "progressBar"
                            Layout.fillWidth: true
                            Layout.leftMargin: 8
                            Layout.rightMargin: 8
                            value: modal.updateManager.progress
                            color: modal.greenText
                            name: Math.trunc(modal.updateManager.progress * 100) + "%"
                        }
                        SmallLink {
                            objectName: "cancelDownloadLink"
                            Layout.alignment: Qt.AlignHCenter
                            Layout.topMargin: 2
                            text: "Cancel Download"
                            onClicked: modal.updateManager.cancelDownload()
                        }
                    }

                    // installing
                    Panel {
                        objectName: "installingPanel"
                        forPhase: "installing"
                        Layout.topMargin: 8
                        Layout.bottomMargin: 8

                        IconTile {
                            gradient: Look.emeraldGradient
                            Spinner {
                                anchors.centerIn: parent
                                scale: 1.1
                                color: "white"
                            }
                        }
                        TextBlock {
                            Title { text: "Installing & Relaunching..." }
                            Body {
                                centred: true
                                text: "Replacing Zelvo with the newest version and restarting."
                            }
                        }
                    }

                    // failed
                    Panel {
                        objectName: "failedPanel"
                        forPhase: "failed"

                        IconTile {
                            color: modal.orange
                            TileSymbol { name: "exclamationmark.triangle.fill"; size: 26 }
                        }
                        TextBlock {
                            Title { text: "Update Failed" }
                            Body {
                                objectName: "failureMessage"
                                Layout.topMargin: 4
                                centred: true
                                textFormat: Text.PlainText
                                text: modal.updateManager.message
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.topMargin: 4
                            spacing: 10

                            SecondaryCapsuleButton {
                                objectName: "tryAgainButton"
                                fullWidth: true
                                text: "Try Again"
                                onClicked: modal.updateManager.checkForUpdates(true)
                            }
                            PrimaryCapsuleButton {
                                id: dismissButton
                                objectName: "dismissButton"
                                fullWidth: true
                                text: "Dismiss"
                                onClicked: modal.updateManager.dismiss()
                            }
                        }
                    }
                }
            }
        }
    }

    // The panel's main action takes the keyboard, so Return runs it.
    function focusMainAction() {
        const main = ({ upToDate: doneButton, available: updateButton, failed: dismissButton })[phase];
        if (main)
            main.forceActiveFocus();
        else if (!installing)
            closeButton.forceActiveFocus();
    }
    onPhaseChanged: if (shown) Qt.callLater(focusMainAction)
    onActiveFocusChanged: if (activeFocus && shown) Qt.callLater(focusMainAction)

    component Panel: ColumnLayout {
        property string forPhase
        Layout.fillWidth: true
        spacing: 14
        visible: modal.phase === forPhase
        opacity: visible ? 1 : 0
        Behavior on opacity {
            enabled: Look.motion
            NumberAnimation { duration: 200 }
        }
    }

    component IconTile: Rectangle {
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 58
        implicitHeight: 58
        radius: 16
    }

    component TileSymbol: SymbolIcon {
        anchors.centerIn: parent
        font.bold: true
        color: "white"
    }

    component TextBlock: ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
    }

    component Title: Text {
        Layout.fillWidth: true
        font.pixelSize: 18
        font.bold: true
        color: Look.primaryText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    // A centred body line also centres the lines it wraps into; any line
    // stands in the middle of the panel.
    component Body: Text {
        property bool centred: false
        Layout.fillWidth: centred
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 342
        font.pixelSize: 13
        color: Look.secondaryText
        wrapMode: Text.Wrap
        horizontalAlignment: centred ? Text.AlignHCenter : Text.AlignLeft
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    component Chip: Item {
        id: chip
        property alias text: label.text
        property alias font: label.font
        property color textColor: Look.primaryText
        property real sidePadding: 8
        property color tint: "transparent"

        implicitWidth: label.implicitWidth + 2 * sidePadding
        implicitHeight: label.implicitHeight + 7
        Accessible.role: Accessible.StaticText
        Accessible.name: text

        MirrorGlass {
            radius: height / 2
            tint: chip.tint
            interactive: false
        }
        Text {
            id: label
            anchors.centerIn: parent
            font.pixelSize: 12
            color: chip.textColor
            Accessible.ignored: true
        }
    }

    component SmallLink: T.AbstractButton {
        id: link
        property color textColor: Look.secondaryText

        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        padding: 2
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        font.pixelSize: 12  // 12.5 points, whole pixels only
        font.weight: Font.Medium
        Accessible.role: Accessible.Button
        Accessible.name: text
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        contentItem: Text {
            text: link.text
            font: link.font
            color: link.textColor
            opacity: link.down ? 0.6 : (link.hovered ? 0.8 : 1)
        }
        background: Item {
            FocusRing {
                visible: link.visualFocus
                cornerRadius: 4
            }
        }
    }

    component Dot: Text {
        text: "•"
        font.pixelSize: 12  // 12.5 points, whole pixels only
        color: Look.secondaryText
        opacity: 0.5
        Accessible.ignored: true
    }

    // An indeterminate activity indicator: twelve spokes fading round.
    component Spinner: Item {
        id: spinner
        property color color: Look.secondaryText
        implicitWidth: 22
        implicitHeight: 22
        Accessible.role: Accessible.Animation
        Accessible.name: "In progress"

        Repeater {
            model: 12
            Rectangle {
                required property int index
                x: (spinner.width - width) / 2
                y: 0
                width: 2.2
                height: spinner.height * 0.28
                radius: width / 2
                color: spinner.color
                opacity: 0.2 + 0.8 * ((12 - index) % 12) / 12
                transform: Rotation {
                    origin.x: 1.1
                    origin.y: spinner.height / 2
                    angle: index * 30
                }
            }
        }
        RotationAnimator on rotation {
            running: spinner.visible && Look.loopsRun
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }
}
