pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// The application's own About panel, laid over the whole window above a
// dimmed backdrop while `presented` is true. Its texts are fixed English
// ones; it reads no store state.
//
// `presented` is the main view's flag; the modal only reads it. Its close
// button, the backdrop and Check for Updates ask the main view to close it
// (closeRequested); Check for Updates then asks the update manager for a
// manual check.
//
// While shown it holds the keyboard (its close button takes it), so that no
// control of the page behind it answers a key.
FocusScope {
    id: modal

    required property bool presented
    // Whether nothing lies above it: only then does it take the keyboard.
    property bool takesKeyboard: true
    // The self-updater (null in a build without it).
    property UpdateManager updateManager: null
    // The application's icon; empty draws the emblem in its place.
    property url appIconSource: ""
    readonly property bool hasAppIcon: String(appIconSource).length > 0
    // The version when the update manager gives none.
    property string fallbackVersion: "1.1.5"
    // The maker's pages as the application configures them; anything but a
    // web address falls back to the built-in ones.
    property string websiteUrl: ""
    property string supportUrl: ""
    readonly property string websiteAddress: PageLogic.webAddress(websiteUrl, PageLogic.websiteUrl)
    readonly property string supportAddress: PageLogic.webAddress(supportUrl, PageLogic.supportUrl)

    readonly property bool dark: Look.dark
    readonly property bool glass: Look.useLiquidGlass
    readonly property string appVersion: "Version " + (updateManager && updateManager.currentVersion
                                                        ? updateManager.currentVersion : fallbackVersion)
    readonly property color accentText: dark ? Look.emeraldSoftDark : Look.emeraldDeep
    readonly property color accentTint: Look.alpha(Look.emerald, dark ? 0.24 : 0.14)
    readonly property color donateColor: Look.support

    signal closeRequested()

    function close() {
        closeRequested();
    }
    function checkForUpdates() {
        closeRequested();
        if (updateManager)
            updateManager.checkForUpdates(true);
    }

    anchors.fill: parent
    visible: frame.drawn
    z: 100

    onPresentedChanged: if (presented) focusSoon.restart()
    onTakesKeyboardChanged: if (takesKeyboard) focusSoon.restart()
    // Once it is laid out and enabled.
    Timer {
        id: focusSoon
        interval: 0
        onTriggered: {
            if (modal.presented && modal.takesKeyboard)
                closeButton.forceActiveFocus();
        }
    }
    Accessible.role: Accessible.Dialog
    Accessible.name: "About Zelvo"


    // The frame's backdrop takes every click outside the panel.
    ModalFrame {
        id: frame
        shown: modal.presented
        cardWidth: 480
        backdropName: "aboutBackdrop"
        cardName: "aboutPanel"
        backdropDuration: Look.duration.backdropFade
        fadeDuration: Look.duration.modalIn
        scaleDuration: Look.duration.modalPop
        fadeEasing: Easing.OutCubic
        scaleEasing: Easing.OutBack
        scaleOvershoot: 0.6
        onBackdropClicked: modal.close()

        ColumnLayout {
            id: content
            width: parent.width
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.rightMargin: 16
                Item { Layout.fillWidth: true }
                PageButton {
                    id: closeButton
                    objectName: "aboutClose"
                    text: "Close About Zelvo"
                    onClicked: modal.close()
                    background: MirrorGlass {
                        visible: modal.glass
                        implicitWidth: 26
                        implicitHeight: 26
                        radius: Look.radius.badgeLarge
                        interactive: true
                        hovered: closeButton.hovered
                    }
                    contentItem: SymbolIcon {
                        name: modal.glass ? "xmark" : "xmark.circle.fill"
                        size: modal.glass ? 11 : 19
                        font.weight: modal.glass ? Font.Bold : Font.Normal
                        color: Look.secondaryText
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: -16
                Layout.leftMargin: 28
                Layout.rightMargin: 28
                spacing: Look.space.controls

                // A column is only as wide as its widest child unless one
                // of them fills; this one keeps the centring across the panel.
                Item { Layout.fillWidth: true; implicitHeight: 0 }
                Item {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 80
                    Layout.preferredHeight: 80
                    Image {
                        objectName: "aboutIcon"
                        anchors.fill: parent
                        visible: modal.hasAppIcon
                        source: modal.appIconSource
                        sourceSize.width: 160
                        sourceSize.height: 160
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                        mipmap: true
                        scale: 1.08
                    }
                    ZelvoEmblem {
                        objectName: "aboutEmblem"
                        anchors.centerIn: parent
                        visible: !modal.hasAppIcon
                        width: 76
                        height: 76
                        size: 76
                        isOnline: true
                        animate: false
                    }
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: Look.space.text
                    PageText {
                        Layout.alignment: Qt.AlignHCenter
                        Accessible.role: Accessible.Heading
                        text: "Zelvo"
                        font.pixelSize: Look.type.largeTitle
                        font.bold: true
                        color: Look.primaryText
                    }
                    Row {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: Look.space.label
                        Item {
                            implicitWidth: versionText.implicitWidth + 20
                            implicitHeight: versionText.implicitHeight + 8
                            MirrorGlass {
                                anchors.fill: parent
                                tint: modal.accentTint
                            }
                            PageText {
                                id: versionText
                                objectName: "aboutVersion"
                                anchors.centerIn: parent
                                text: modal.appVersion
                                font.pixelSize: Look.type.caption
                                font.weight: Font.DemiBold
                                color: modal.accentText
                            }
                        }
                        Item {
                            implicitWidth: platformText.implicitWidth + 20
                            implicitHeight: platformText.implicitHeight + 8
                            MirrorGlass {
                                anchors.fill: parent
                            }
                            PageText {
                                id: platformText
                                anchors.centerIn: parent
                                text: "Linux Native"
                                font.pixelSize: Look.type.caption
                                font.weight: Font.DemiBold
                                color: Look.primaryText
                            }
                        }
                    }
                }
            }

            PageText {
                Layout.fillWidth: true
                Layout.topMargin: 14
                Layout.leftMargin: 28
                Layout.rightMargin: 28
                text: "Zelvo is a fast, private local file-sharing utility developed by DRAVIK. "
                      + "It moves files, folders, photos, apps and text across your Wi-Fi network, "
                      + "with no internet connection and no cloud limits."
                font.pixelSize: Look.type.footnote
                color: Look.secondaryText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: font.pixelSize * 1.2 + 3
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.bottomMargin: 16
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                implicitHeight: 1
                color: modal.dark ? Look.white(0.1) : Look.black(0.08)
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.bottomMargin: 22
                spacing: Look.space.controls

                Item { Layout.fillWidth: true; implicitHeight: 0; Layout.bottomMargin: -10 }

                Row {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: Look.space.items

                    AboutCapsule {
                        objectName: "aboutWebsite"
                        text: "Visit DRAVIK"
                        leadingSymbol: "globe.asia.australia.fill"
                        leadingSize: 12
                        trailingSymbol: "arrow.up.right"
                        foreground: modal.accentText
                        tint: modal.accentTint
                        bold: true
                        spacing: Look.space.label
                        Accessible.description: modal.websiteAddress
                        onClicked: PageLogic.openWebAddress(modal.websiteAddress)
                    }
                    AboutCapsule {
                        objectName: "aboutDonate"
                        text: "Donate"
                        leadingSymbol: "heart.fill"
                        leadingSize: 11.5
                        foreground: modal.donateColor
                        tint: Look.alpha(Look.rose, modal.dark ? 0.28 : 0.15)
                        bold: true
                        spacing: Look.space.glyph
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Support development at " + modal.supportAddress
                        Accessible.description: ToolTip.text
                        onClicked: PageLogic.openWebAddress(modal.supportAddress)
                    }
                    AboutCapsule {
                        objectName: "aboutUpdate"
                        text: "Check for Updates"
                        leadingSymbol: "arrow.triangle.2.circlepath"
                        leadingSize: 11.5
                        foreground: Look.primaryText
                        spacing: Look.space.glyph
                        onClicked: modal.checkForUpdates()
                    }
                }
                PageText {
                    Layout.alignment: Qt.AlignHCenter
                    text: PageLogic.makerLine + ". All rights reserved."
                    font.pixelSize: Look.type.caption // 11.5, rounded
                    font.weight: Font.Medium
                    color: Look.secondaryText
                }
            }
        }
    }
}
