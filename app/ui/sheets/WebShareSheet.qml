import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Zelvo.Ui

// Turns the browser share of one context on and off: browsers upload to this
// device ("receive") or download the send selection ("send"). While the
// share runs it shows the PIN draft, a hint, the QR code and the address.
// Closing the sheet leaves a running share on.
SheetFrame {
    id: sheet

    // "receive" or "send".
    property string context: "receive"
    readonly property var strings: store.strings
    readonly property bool receiving: context === "receive"
    readonly property string contextMode: receiving ? "upload" : "download"
    readonly property bool isActive: store.webShareMode === contextMode
    readonly property int itemCount: store.selectedItems.length
    readonly property string shareUrl: store.localIps.length > 0
        ? SheetText.receiveAddress(store.settings.useHttps, store.localIps[0], store.boundPort) : ""
    // A draft: it becomes the PIN only on Save, Return, or a change of mode.
    property alias pinText: pinField.text
    // Opens an address in the browser; tests put a recorder here.
    property var openUrl: function (url) { Qt.openUrlExternally(url); }
    // Runs the file picker and hands the chosen file URLs to `done`; a
    // cancelled pick calls nothing. Tests put a script here.
    property var pickFiles: function (done) {
        const dialog = fileDialogComponent.createObject(sheet);
        dialog.accepted.connect(function () {
            done(dialog.selectedFiles);
            dialog.destroy();
        });
        dialog.rejected.connect(function () { dialog.destroy(); });
        dialog.open();
    }

    sheetWidth: 420
    escapeAction: function () { sheet.dismissed(); }
    acceptsDrops: true
    // The popup's own height does not take a Behavior reliably, so the
    // animated value lives in a property of ours.
    property real shownHeight: heightSync.sheetHeight > 0 ? heightSync.sheetHeight : implicitHeight
    height: shownHeight

    Behavior on shownHeight {
        enabled: heightSync.animated && Look.motion
        NumberAnimation { id: heightAnimation; duration: 280; easing.type: Easing.OutCubic }
    }
    clip: heightAnimation.running

    SheetHeightSync {
        id: heightSync
        objectName: "heightSync"
        contentHeight: sheet.implicitContentHeight + sheet.topPadding + sheet.bottomPadding
    }

    function applyShare() {
        store.webShareMode = contextMode;
        store.webSharePin = pinText;
        store.restartNetworkServices(true);
    }
    function turnOff() {
        store.webShareMode = "off";
        store.webSharePin = pinText;
        store.restartNetworkServices(true);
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
        pickFiles(function (urls) { sheet.filesPicked(urls); });
    }
    function filesPicked(urls) {
        const list = Array.prototype.slice.call(urls || []).map(String);
        if (list.length === 0)
            return;
        store.addUrlsToSelection(list);
        // The share starts at once; the store restarts it again when the
        // picked items have been added, so the page lists them.
        store.webShareMode = "download";
        store.webSharePin = pinText;
        store.restartNetworkServices(true);
    }

    Component.onCompleted: {
        pinText = store.webSharePin;
        if (receiving ? store.webShareMode !== "upload"
                      : itemCount > 0 && store.webShareMode !== "download")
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
        badgeRadius: 12
        title: sheet.receiving ? sheet.strings.webReceiveTitle : sheet.strings.webSendTitle
        titleSize: 18
        subtitle: sheet.receiving ? sheet.strings.webReceiveSub : sheet.strings.webSendSub
        subtitleSize: 12.5
    }

    GlassSegmentedPicker {
        id: modePicker
        objectName: "modePicker"
        Layout.alignment: Qt.AlignHCenter
        options: [
            { value: 0, title: sheet.strings.webShareOff },
            { value: 1, title: sheet.receiving ? sheet.strings.webShareReceive : sheet.strings.webShareSend }
        ]
        name: sheet.receiving ? sheet.strings.webReceiveTitle : sheet.strings.webSendTitle
        // The picker shows the share's state, not the click: a pick that was
        // cancelled leaves it at Off.
        value: sheet.isActive ? 1 : 0
        onActivated: (value) => sheet.choose(value)
    }

    RowLayout {
        visible: !sheet.receiving
        Layout.alignment: Qt.AlignHCenter
        spacing: 10

        Rectangle {
            objectName: "countPill"
            visible: sheet.itemCount > 0
            implicitWidth: countText.implicitWidth + 20
            implicitHeight: countText.implicitHeight + 8
            radius: height / 2
            color: Qt.rgba(Look.emerald.r, Look.emerald.g, Look.emerald.b, Look.dark ? 0.2 : 0.11)

            Text {
                id: countText
                anchors.centerIn: parent
                text: sheet.itemCount === 1 ? sheet.strings.oneItemLabel
                                            : sheet.store.format(sheet.strings.itemsCountFormat, [sheet.itemCount])
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Look.dark ? Look.emeraldSoftDark : Look.emeraldDeep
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
        cornerRadius: 16

        ColumnLayout {
            width: parent.width
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                GlassTextField {
                    id: pinField
                    objectName: "pinField"
                    Layout.fillWidth: true
                    cornerRadius: 10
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
                Layout.fillWidth: true
                text: sheet.receiving ? sheet.strings.webShareReceiveHint : sheet.strings.webShareBrowserHint
                font.pixelSize: 12
                color: Look.secondaryText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }

            Rectangle {
                objectName: "qrTile"
                Layout.alignment: Qt.AlignHCenter
                visible: sheet.shareUrl.length > 0 && qrImage.status === Image.Ready
                implicitWidth: 168 + 20
                implicitHeight: 168 + 20
                radius: 14
                color: "white"
                border.width: 1
                border.color: Look.dark ? Qt.rgba(1, 1, 1, 0.24) : "white"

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
                spacing: 8

                UrlCopyPill {
                    objectName: "addressPill"
                    // As wide as the panel leaves beside the browser button.
                    Layout.maximumWidth: sharePanel.availableWidth - browserButton.implicitWidth - 8
                    url: sheet.shareUrl
                    tooltip: sheet.strings.copied
                    fullWidth: false
                    onCopy: sheet.store.copyText(sheet.shareUrl)
                }
                SheetSymbolButton {
                    id: browserButton
                    objectName: "browserButton"
                    symbol: "safari"
                    symbolSize: 13.5
                    text: sheet.shareUrl
                    onClicked: {
                        const url = sheet.shareUrl;
                        if (/^https?:\/\/[^\s/]+$/.test(url))
                            sheet.openUrl(url);
                    }
                }
            }
        }
    }

    SheetCloseRow {
        text: sheet.strings.close
        onClicked: sheet.dismissed()
    }
}
