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
    readonly property bool glass: Look.useLiquidGlass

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
    visible: frame.drawn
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

    ModalFrame {
        id: frame
        shown: modal.shown
        cardWidth: 390
        onBackdropClicked: modal.close()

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

                    UpdateCheckingPanel {
                        id: checking
                        updateManager: modal.updateManager
                        current: modal.phase
                        title: modal.titleOf(UpdateManager.Checking)
                    }
                    UpdateUpToDatePanel {
                        id: upToDate
                        updateManager: modal.updateManager
                        current: modal.phase
                        title: modal.titleOf(UpdateManager.UpToDate)
                    }
                    UpdateAvailablePanel {
                        id: available
                        updateManager: modal.updateManager
                        current: modal.phase
                        title: modal.titleOf(UpdateManager.Available)
                    }
                    UpdateDownloadingPanel {
                        id: downloading
                        updateManager: modal.updateManager
                        current: modal.phase
                        title: modal.titleOf(UpdateManager.Downloading)
                    }
                    UpdateInstallingPanel {
                        id: installingPanel
                        updateManager: modal.updateManager
                        current: modal.phase
                        title: modal.titleOf(UpdateManager.Installing)
                    }
                    UpdateFailedPanel {
                        id: failed
                        updateManager: modal.updateManager
                        current: modal.phase
                        title: modal.titleOf(UpdateManager.Failed)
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
        for (const panel of [checking, upToDate, available, downloading, installingPanel, failed]) {
            if (panel.visible)
                main = panel.mainAction;
        }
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
}
