import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import QtQuick.Templates as T
import Zelvo.Ui

// The panel through which the user follows and drives the self-update: one
// panel per state of the update manager, over a dimmed window. The main view
// keeps it in its top-level stack; it draws itself only while the manager
// asks for it. It reads the manager and calls its operations, nothing else.
// Its texts are fixed English texts.
FocusScope {
    id: modal

    required property UpdateManager updateManager
    // Whether nothing lies above it: only then does it take the keyboard.
    // Its host clears it while a sheet is open over the window, so that an
    // update found meanwhile never takes the keys typed into that sheet.
    property bool takesKeyboard: true

    readonly property bool shown: updateManager.showModal
    readonly property int managerPhase: updateManager.state
    // The panel on show: the manager's state, except that the last panel stays
    // while the modal fades out after the manager went back to idle.
    property int phase: UpdateManager.Idle
    onManagerPhaseChanged: if (managerPhase !== UpdateManager.Idle || shown) phase = managerPhase
    Component.onCompleted: phase = managerPhase
    readonly property bool installing: phase === UpdateManager.Installing
    // A build without an update key offers the browser download from the
    // start instead of a download it would refuse to install.
    readonly property bool installsItself: updateManager.canInstallUpdates
    readonly property bool dark: Look.dark
    readonly property bool glass: Look.useLiquidGlass
    // Green for text and icons, a deeper green on tinted chips, the tint itself.
    readonly property color greenText: dark ? Look.emeraldSoftDark : Look.emerald
    readonly property color deepGreen: dark ? Look.emeraldSoftDark : Look.emeraldDeep
    readonly property color emeraldTint: Look.alpha(Look.emerald, dark ? 0.24 : 0.14)
    readonly property color orange: dark ? Look.rgb(255, 159, 10) : Look.rgb(255, 149, 0)

    // Each panel's title; the dialog is named by the one on show.
    function titleOf(state: int): string {
        switch (state) {
        case UpdateManager.Checking: return "Checking for Updates";
        case UpdateManager.UpToDate: return "You're Up to Date";
        case UpdateManager.Available: return "New Version Available!";
        case UpdateManager.Downloading: return "Downloading Update...";
        case UpdateManager.Installing: return "Installing & Relaunching...";
        case UpdateManager.Failed: return "Update Failed";
        }
        return "";
    }

    anchors.fill: parent
    z: 150
    // Still drawn while it fades out after the manager hid it.
    visible: shown || card.opacity > 0
    enabled: shown

    Accessible.role: Accessible.Dialog
    Accessible.name: titleOf(phase)

    onShownChanged: {
        if (!shown)
            return;
        phase = managerPhase;
        if (takesKeyboard)
            forceActiveFocus();
    }
    // The sheet above it closed: the keyboard comes here.
    onTakesKeyboardChanged: if (takesKeyboard && shown) focusSoon.restart()

    // Return presses the button that holds the keyboard (the panel's main
    // action unless the user moved on): the look's buttons leave Return to
    // whatever holds them, so that a sheet's Return keeps its own meaning.
    function pressFocusedButton(event) {
        const focused = Window.activeFocusItem;
        if (focused instanceof T.AbstractButton && focused.visible && focused.enabled) {
            focused.clicked();
            event.accepted = true;
        } else {
            event.accepted = false;
        }
    }
    Keys.onReturnPressed: (event) => pressFocusedButton(event)
    Keys.onEnterPressed: (event) => pressFocusedButton(event)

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
            NumberAnimation { duration: 280 }
        }

        // Takes the pointer, so nothing under the modal reacts.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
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
            NumberAnimation { duration: 280 }
        }
        Behavior on scale {
            enabled: Look.motion
            NumberAnimation { duration: 280 }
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
                    Accessible.role: Accessible.Button
                    Accessible.name: "Close"
                    Accessible.onPressAction: clicked()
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
                visible: modal.phase !== UpdateManager.Idle

                ColumnLayout {
                    id: panels
                    width: parent.width
                    spacing: 0

                    Panel {
                        objectName: "checkingPanel"
                        current: modal.phase
                        forPhase: UpdateManager.Checking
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
                                text: modal.titleOf(UpdateManager.Checking)
                                font.pixelSize: 17  // 17.5 points, whole pixels only
                            }
                            Body { text: "Connecting to update server..." }
                        }
                    }

                    Panel {
                        objectName: "upToDatePanel"
                        current: modal.phase
                        forPhase: UpdateManager.UpToDate

                        IconTile {
                            gradient: Look.emeraldGradient
                            TileSymbol { name: "checkmark"; size: 26 }
                        }
                        TextBlock {
                            Title { text: modal.titleOf(UpdateManager.UpToDate) }
                            CentredRow {
                                spacing: 6
                                Chip {
                                    objectName: "versionChip"
                                    text: "Version " + modal.updateManager.currentVersion
                                    weight: Font.DemiBold
                                    textColor: modal.deepGreen
                                    sidePadding: 9
                                    tint: modal.emeraldTint
                                }
                                Chip {
                                    text: "Latest Release"
                                    weight: Font.DemiBold
                                    textColor: Look.secondaryText
                                    sidePadding: 9
                                }
                            }
                            Body {
                                objectName: "upToDateLine"
                                Layout.topMargin: 4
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
                            Accessible.onPressAction: clicked()
                            onClicked: modal.updateManager.dismiss()
                        }
                    }

                    Panel {
                        objectName: "availablePanel"
                        current: modal.phase
                        forPhase: UpdateManager.Available

                        IconTile {
                            gradient: Look.emeraldGradient
                            TileSymbol { name: "arrow.down.circle.fill"; size: 30 }
                        }
                        TextBlock {
                            Title { text: modal.titleOf(UpdateManager.Available) }
                            CentredRow {
                                spacing: 6
                                Text {
                                    objectName: "fromVersion"
                                    text: "v" + modal.updateManager.currentVersion
                                    textFormat: Text.PlainText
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
                                    weight: Font.Bold
                                    textColor: modal.deepGreen
                                    sidePadding: 8
                                    tint: modal.emeraldTint
                                    Accessible.name: "New version " + text
                                }
                            }
                            Body {
                                objectName: "availableLine"
                                Layout.topMargin: 4
                                text: "Zelvo " + modal.updateManager.updateVersion
                                      + " is ready to install with performance improvements and updates."
                            }
                            Body {
                                objectName: "browserOnlyLine"
                                visible: !modal.installsItself
                                text: "This build installs updates by browser download only."
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 10

                            PrimaryCapsuleButton {
                                id: updateButton
                                objectName: "updateButton"
                                visible: modal.installsItself
                                fullWidth: true
                                text: "Update Automatically"
                                contentItem: SymbolLabel {
                                    text: updateButton.text
                                    symbol: "arrow.down.circle.fill"
                                }
                                Accessible.onPressAction: clicked()
                                onClicked: modal.updateManager.startAutoUpdate()
                            }
                            PrimaryCapsuleButton {
                                id: browserButton
                                objectName: "browserButton"
                                visible: !modal.installsItself
                                fullWidth: true
                                text: "Download via Browser"
                                contentItem: SymbolLabel {
                                    text: browserButton.text
                                    symbol: "safari"
                                }
                                Accessible.onPressAction: clicked()
                                onClicked: modal.updateManager.downloadInBrowser()
                            }
                            CentredRow {
                                Layout.topMargin: 2
                                spacing: 12

                                SmallLink {
                                    objectName: "browserLink"
                                    visible: modal.installsItself
                                    text: "Download via Browser"
                                    textColor: modal.greenText
                                    onClicked: modal.updateManager.downloadInBrowser()
                                }
                                Dot { visible: modal.installsItself }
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

                    Panel {
                        objectName: "downloadingPanel"
                        current: modal.phase
                        forPhase: UpdateManager.Downloading

                        IconTile {
                            gradient: Look.emeraldGradient
                            TileSymbol { name: "arrow.down.circle.fill"; size: 28 }
                        }
                        TextBlock {
                            Title { text: modal.titleOf(UpdateManager.Downloading) }
                            Text {
                                objectName: "progressLine"
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                text: modal.updateManager.receivedBytes + " of " + modal.updateManager.totalBytes
                                      + " (" + Math.trunc(modal.updateManager.progress * 100) + "%)"
                                textFormat: Text.PlainText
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
                        CentredRow {
                            Layout.topMargin: 2
                            SmallLink {
                                objectName: "cancelDownloadLink"
                                text: "Cancel Download"
                                onClicked: modal.updateManager.cancelDownload()
                            }
                        }
                    }

                    Panel {
                        objectName: "installingPanel"
                        current: modal.phase
                        forPhase: UpdateManager.Installing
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
                            Title { text: modal.titleOf(UpdateManager.Installing) }
                            Body {
                                text: "Replacing Zelvo with the newest version and restarting."
                            }
                        }
                    }

                    // When this installation (not the release) stood in the
                    // way, the browser download is the way forward and takes
                    // the place of another attempt.
                    Panel {
                        objectName: "failedPanel"
                        current: modal.phase
                        forPhase: UpdateManager.Failed

                        IconTile {
                            color: modal.orange
                            TileSymbol { name: "exclamationmark.triangle.fill"; size: 26 }
                        }
                        TextBlock {
                            Title { text: modal.titleOf(UpdateManager.Failed) }
                            Body {
                                objectName: "failureMessage"
                                Layout.topMargin: 4
                                textFormat: Text.PlainText
                                text: modal.updateManager.message
                            }
                        }
                        RowLayout {
                            visible: !modal.updateManager.canDownloadInBrowser
                            Layout.fillWidth: true
                            Layout.topMargin: 4
                            spacing: 10

                            SecondaryCapsuleButton {
                                objectName: "tryAgainButton"
                                fullWidth: true
                                text: "Try Again"
                                Accessible.onPressAction: clicked()
                                onClicked: modal.updateManager.checkForUpdates(true)
                            }
                            PrimaryCapsuleButton {
                                id: dismissButton
                                objectName: "dismissButton"
                                fullWidth: true
                                text: "Dismiss"
                                Accessible.onPressAction: clicked()
                                onClicked: modal.updateManager.dismiss()
                            }
                        }
                        ColumnLayout {
                            visible: modal.updateManager.canDownloadInBrowser
                            Layout.fillWidth: true
                            Layout.topMargin: 4
                            spacing: 10

                            PrimaryCapsuleButton {
                                id: failedBrowserButton
                                objectName: "failedBrowserButton"
                                fullWidth: true
                                text: "Download via Browser"
                                contentItem: SymbolLabel {
                                    text: failedBrowserButton.text
                                    symbol: "safari"
                                }
                                Accessible.onPressAction: clicked()
                                onClicked: modal.updateManager.downloadInBrowser()
                            }
                            CentredRow {
                                Layout.topMargin: 2
                                SmallLink {
                                    objectName: "failedDismissLink"
                                    text: "Dismiss"
                                    onClicked: modal.updateManager.dismiss()
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The panel's main action takes the keyboard, so Return runs it.
    function focusMainAction() {
        if (!takesKeyboard || !shown)
            return;
        let main = null;
        if (phase === UpdateManager.UpToDate)
            main = doneButton;
        else if (phase === UpdateManager.Available)
            main = installsItself ? updateButton : browserButton;
        else if (phase === UpdateManager.Failed)
            main = updateManager.canDownloadInBrowser ? failedBrowserButton : dismissButton;
        if (main)
            main.forceActiveFocus();
        else if (!installing)
            closeButton.forceActiveFocus();
    }
    // Once the new panel is laid out.
    Timer {
        id: focusSoon
        interval: 0
        onTriggered: modal.focusMainAction()
    }
    onPhaseChanged: if (shown) focusSoon.restart()
    onActiveFocusChanged: if (activeFocus && shown) focusSoon.restart()

    component Panel: ColumnLayout {
        property int forPhase: UpdateManager.Idle
        property int current: UpdateManager.Idle
        Layout.fillWidth: true
        spacing: 14
        visible: current === forPhase
        opacity: visible ? 1 : 0
        Behavior on opacity {
            enabled: Look.motion
            NumberAnimation { duration: 200 }
        }
    }

    // The tile stands in the middle of the panel; what it holds, in the
    // middle of the tile.
    component IconTile: Item {
        default property alias content: tile.data
        property alias color: tile.color
        property alias gradient: tile.gradient

        Layout.fillWidth: true
        implicitHeight: 58

        Rectangle {
            id: tile
            anchors.horizontalCenter: parent.horizontalCenter
            width: 58
            height: 58
            radius: 16
        }
    }

    // A row of items in the middle of the panel.
    component CentredRow: Item {
        default property alias items: row.data
        property alias spacing: row.spacing

        Layout.fillWidth: true
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        RowLayout {
            id: row
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 0
        }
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
        textFormat: Text.PlainText
        Layout.fillWidth: true
        font.pixelSize: 18
        font.bold: true
        color: Look.primaryText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    // A body line stands in the middle of the panel, and so do the lines it
    // wraps into.
    component Body: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        font.pixelSize: 13
        color: Look.secondaryText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    component Chip: Item {
        id: chip
        property alias text: label.text
        property int weight: Font.Normal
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
            textFormat: Text.PlainText
            anchors.centerIn: parent
            font.pixelSize: 12
            font.weight: chip.weight
            color: chip.textColor
            Accessible.ignored: true
        }
    }

    // A primary capsule's label with a symbol before its text, in the
    // capsule's own colours and type (the button itself carries the
    // accessible name).
    component SymbolLabel: RowLayout {
        id: symbolLabel
        property string text
        property string symbol
        readonly property color tint: Look.useLiquidGlass && !Look.dark ? Look.emeraldDeep : "white"

        spacing: 6
        Item { Layout.fillWidth: true }
        SymbolIcon {
            name: symbolLabel.symbol
            size: 15
            color: symbolLabel.tint
        }
        Text {
            text: symbolLabel.text
            textFormat: Text.PlainText
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: symbolLabel.tint
            Accessible.ignored: true
        }
        Item { Layout.fillWidth: true }
    }

    component SmallLink: T.AbstractButton {
        id: link
        property color textColor: Look.secondaryText

        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        padding: 2
        hoverEnabled: true
        font.pixelSize: 12  // 12.5 points, whole pixels only
        font.weight: Font.Medium
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        contentItem: Text {
            text: link.text
            textFormat: Text.PlainText
            font: link.font
            color: link.textColor
            opacity: link.down ? 0.6 : (link.hovered ? 0.8 : 1)
            Accessible.ignored: true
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
        textFormat: Text.PlainText
        font.pixelSize: 12  // 12.5 points, whole pixels only
        color: Look.secondaryText
        opacity: 0.5
        Accessible.ignored: true
    }

    // An indeterminate activity indicator: twelve spokes fading round.
    component Spinner: Canvas {
        id: spinner
        property color color: Look.secondaryText
        implicitWidth: 22
        implicitHeight: 22
        Accessible.role: Accessible.Animation
        Accessible.name: "In progress"
        onColorChanged: requestPaint()

        onPaint: {
            const context = getContext("2d");
            context.reset();
            context.translate(width / 2, height / 2);
            context.lineWidth = 2.2;
            context.lineCap = "round";
            context.strokeStyle = spinner.color;
            for (let spoke = 0; spoke < 12; ++spoke) {
                context.globalAlpha = 0.2 + 0.8 * ((12 - spoke) % 12) / 12;
                context.beginPath();
                context.moveTo(0, -height / 2 + 1.1);
                context.lineTo(0, -height / 2 + height * 0.28 - 1.1);
                context.stroke();
                context.rotate(Math.PI / 6);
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
