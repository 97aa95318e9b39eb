import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Zelvo.Ui

// Turns the browser share of one context on and off: browsers upload to this
// device (receive from web) or download the send selection (send via web).
// While the share runs it shows the PIN draft, a hint, the QR code and the
// address. Closing the sheet leaves a running share on. A window too low for
// the whole panel scrolls it inside the sheet; Close stays in sight.
SheetPopup {
    id: sheet

    // Zelvo.WebShareContext: receiveFromWeb or sendViaWeb, fixed for the
    // sheet's life.
    required property int context
    readonly property appStrings strings: store.window.strings
    readonly property bool receiving: context === Zelvo.WebShareContext.receiveFromWeb
    readonly property int contextMode: receiving ? Zelvo.WebShareMode.upload : Zelvo.WebShareMode.download
    readonly property bool isActive: store.network.webShareMode === contextMode
    readonly property int itemCount: store.selection.selectedItems.count
    readonly property string shareUrl: store.network.receiveUrl
    readonly property string sheetTitle: receiving ? strings.webReceiveTitle : strings.webSendTitle
    // A draft: it becomes the PIN only on Save, Return, or a change of mode.
    property alias pinText: pinField.text
    // Whether the sheet opens addresses and pickers itself; tests turn it off
    // and answer `browserOpened` and `filesWanted` in their place.
    property bool usesDesktop: true

    // An address to open in the browser (http or https only).
    signal browserOpened(string address)
    // Files are to be picked; the answer goes to filesPicked.
    signal filesWanted()

    title: sheetTitle
    sheetWidth: 420
    escapeEnabled: true
    onEscapePressed: sheet.dismissed()
    acceptsDrops: true
    // The popup's own height does not take a Behavior reliably, so the
    // animated value lives in a property of ours.
    property real shownHeight: heightSync.sheetHeight > 0 ? heightSync.sheetHeight : implicitHeight
    naturalHeight: shownHeight

    Behavior on shownHeight {
        enabled: heightSync.animated && Look.motion
        NumberAnimation { id: heightAnimation; duration: Look.duration.modal; easing.type: Easing.OutCubic }
    }
    clip: heightAnimation.running

    SheetHeightSync {
        id: heightSync
        objectName: "heightSync"
        contentHeight: sheet.implicitContentHeight + sheet.topPadding + sheet.bottomPadding
    }

    function applyShare() {
        store.network.startWebShare(contextMode, pinText);
    }
    function turnOff() {
        store.network.stopWebShare(pinText);
    }
    function choose(value) {
        if (value === 0)
            turnOff();
        else if (!receiving && itemCount === 0)
            pickWebFiles();
        else
            applyShare();
    }
    function pickWebFiles() {
        filesWanted();
        if (!usesDesktop)
            return;
        const dialog = fileDialogComponent.createObject(sheet) as FileDialog;
        dialog.accepted.connect(function () {
            sheet.filesPicked(dialog.selectedFiles);
            dialog.destroy();
        });
        dialog.rejected.connect(function () { dialog.destroy(); });
        dialog.open();
    }
    function filesPicked(urls: list<url>) {
        if (urls.length === 0)
            return;
        store.selection.addUrlsToSelection(urls);
        // The share starts at once; the store restarts it again when the
        // picked items have been added, so the page lists them.
        store.network.startWebShare(Zelvo.WebShareMode.download, pinText);
    }

    Component.onCompleted: {
        pinText = store.network.webSharePin;
        if (receiving ? store.network.webShareMode !== Zelvo.WebShareMode.upload
                      : itemCount > 0 && store.network.webShareMode !== Zelvo.WebShareMode.download)
            applyShare();
    }

    Component {
        id: fileDialogComponent
        FileDialog {
            fileMode: FileDialog.OpenFiles
        }
    }

    SheetHeader {
        icon: "globe"
        badgeSize: 42
        badgeRadius: Look.radius.sheet
        title: sheet.sheetTitle
        titleSize: Look.type.title2
        subtitle: sheet.receiving ? sheet.strings.webReceiveSub : sheet.strings.webSendSub
        subtitleSize: 12.5
    }

    GlassSegmentedPicker {
        id: modePicker
        objectName: "modePicker"
        Layout.alignment: Qt.AlignHCenter
        options: [
            SegmentOption { value: 0; title: sheet.strings.webShareOff },
            SegmentOption { value: 1; title: sheet.receiving ? sheet.strings.webShareReceive : sheet.strings.webShareSend }
        ]
        name: sheet.sheetTitle
        // The picker shows the share's state, not the click: a pick that was
        // cancelled leaves it at Off.
        value: sheet.isActive ? 1 : 0
        onActivated: (value) => sheet.choose(value)
    }

    RowLayout {
        visible: !sheet.receiving
        Layout.alignment: Qt.AlignHCenter
        spacing: Look.space.controls

        Rectangle {
            objectName: "countPill"
            visible: sheet.itemCount > 0
            implicitWidth: countText.implicitWidth + 20
            implicitHeight: countText.implicitHeight + 8
            radius: height / 2
            color: Look.alpha(Look.emerald, Look.dark ? 0.2 : 0.11)

            Text {
                id: countText
                objectName: "countText"
                anchors.centerIn: parent
                text: sheet.itemCount === 1 ? sheet.strings.oneItemLabel
                                            : sheet.store.window.format(sheet.strings.itemsCountFormat,
                                                                        [String(sheet.itemCount)])
                textFormat: Text.PlainText
                font.pixelSize: Look.type.footnote
                font.weight: Font.DemiBold
                color: Look.dark ? Look.emeraldSoftDark : Look.emeraldDeep
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        PrimaryCapsuleButton {
            objectName: "pickButton"
            compact: true
            text: sheet.itemCount === 0 ? sheet.strings.webSharePickFilesBtn : sheet.strings.webShareAddMoreBtn
            onClicked: sheet.pickWebFiles()
        }
    }

    GlassListRow {
        id: sharePanel
        objectName: "sharePanel"
        visible: sheet.isActive
        Layout.fillWidth: true
        padding: 14
        cornerRadius: Look.radius.group

        ColumnLayout {
            width: parent.width
            spacing: Look.space.group

            RowLayout {
                Layout.fillWidth: true
                spacing: Look.space.items

                GlassTextField {
                    id: pinField
                    objectName: "pinField"
                    Layout.fillWidth: true
                    cornerRadius: Look.radius.field
                    placeholderText: sheet.strings.webSharePinOptional
                    Accessible.name: sheet.strings.webSharePinOptional
                    Keys.onReturnPressed: (event) => { sheet.applyShare(); event.accepted = true; }
                    Keys.onEnterPressed: (event) => { sheet.applyShare(); event.accepted = true; }
                }
                SecondaryCapsuleButton {
                    objectName: "saveButton"
                    compact: true
                    text: sheet.strings.save
                    onClicked: sheet.applyShare()
                }
            }

            Text {
                objectName: "hintText"
                Layout.fillWidth: true
                text: sheet.receiving ? sheet.strings.webShareReceiveHint : sheet.strings.webShareBrowserHint
                textFormat: Text.PlainText
                font.pixelSize: Look.type.caption
                color: Look.secondaryText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Rectangle {
                objectName: "qrTile"
                Layout.alignment: Qt.AlignHCenter
                visible: sheet.shareUrl.length > 0 && qrImage.status === Image.Ready
                implicitWidth: 168 + 20
                implicitHeight: 168 + 20
                radius: Look.radius.row
                color: Look.white(1)
                border.width: 1
                border.color: Look.dark ? Look.white(0.24) : Look.white(1)

                Image {
                    id: qrImage
                    objectName: "qrImage"
                    anchors.centerIn: parent
                    width: 168
                    height: 168
                    smooth: false
                    cache: false
                    fillMode: Image.PreserveAspectFit
                    source: sheet.shareUrl.length > 0
                            ? "image://zelvo-qr/" + encodeURIComponent(sheet.shareUrl) : ""
                    Accessible.role: Accessible.Graphic
                    Accessible.name: sheet.shareUrl
                }
            }

            RowLayout {
                visible: sheet.shareUrl.length > 0
                Layout.alignment: Qt.AlignHCenter
                spacing: Look.space.items

                UrlCopyPill {
                    objectName: "addressPill"
                    // As wide as the panel leaves beside the browser button.
                    Layout.maximumWidth: sharePanel.availableWidth - browserButton.implicitWidth - 8
                    url: sheet.shareUrl
                    tooltip: sheet.strings.copied
                    fullWidth: false
                    onCopy: sheet.store.window.copyText(sheet.shareUrl)
                }
                SheetSymbolButton {
                    id: browserButton
                    objectName: "browserButton"
                    symbol: "safari"
                    symbolSize: 13.5
                    text: sheet.shareUrl
                    onClicked: {
                        if (!SheetText.isWebAddress(sheet.shareUrl))
                            return;
                        sheet.browserOpened(sheet.shareUrl);
                        if (sheet.usesDesktop)
                            Qt.openUrlExternally(sheet.shareUrl);
                    }
                }
            }
        }
    }

    footer: SheetCloseRow {
        text: sheet.strings.close
        onClicked: sheet.dismissed()
    }
}
