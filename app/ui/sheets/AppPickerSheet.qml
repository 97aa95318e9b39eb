pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// The installed applications that can be sent whole, narrowed by typing; a
// click adds the chosen application itself to the send selection and closes
// the sheet. The rows are the store's list through the sheet's own filter;
// only those on screen are built.
SheetPopup {
    id: sheet


    readonly property appStrings strings: store.window.strings
    readonly property bool loading: store.selection.isLoadingApps
    property alias query: searchField.text

    title: strings.selectAppsTitle
    sheetWidth: 460
    rowSpacing: 14
    acceptsDrops: true
    escapeEnabled: true
    onEscapePressed: sheet.dismissed()

    function choose(url: url) {
        store.selection.addUrlsToSelection([url]);
        dismissed();
    }

    // The list is loaded once per process; a list already there is never
    // loaded again, and a load in flight is not started twice (the store
    // ignores a second call).
    Component.onCompleted: {
        if (store.selection.installedApps.count === 0)
            store.selection.loadInstalledApps();
    }

    InstalledAppsFilter {
        id: shownApps
        apps: sheet.store.selection.installedApps
        query: sheet.query
    }

    SheetHeader {
        icon: "square.grid.2x2.fill"
        title: sheet.strings.selectAppsTitle
    }

    GlassTextField {
        id: searchField
        objectName: "searchField"
        Layout.fillWidth: true
        cornerRadius: Look.radius.field
        focus: true
        placeholderText: sheet.strings.searchAppsHint
        Accessible.name: sheet.strings.searchAppsHint
    }

    GlassListRow {
        objectName: "loadingState"
        visible: sheet.loading
        Layout.fillWidth: true
        padding: 20
        cornerRadius: Look.radius.group

        Item {
            width: parent.width
            implicitHeight: 200
            height: 200
            SheetSpinner {
                anchors.centerIn: parent
                size: 28
                name: sheet.strings.selectAppsTitle
            }
        }
    }

    ListView {
        id: appList
        objectName: "appList"

        readonly property bool scrolls: contentHeight > height + 0.5

        visible: !sheet.loading
        Layout.fillWidth: true
        Layout.preferredHeight: 290
        model: shownApps
        reuseItems: true
        spacing: Look.space.items
        topMargin: 3
        bottomMargin: 3
        leftMargin: 3
        rightMargin: 3
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Accessible.role: Accessible.List
        Accessible.name: sheet.strings.selectAppsTitle

        ScrollBar.vertical: ScrollBar {
            policy: appList.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        delegate: GlassListRow {
            id: row

            required property string name
            required property string detailLine
            required property string path
            required property url url
            required property string iconName

            objectName: "app-" + path
            width: appList.width - appList.leftMargin - appList.rightMargin - (appList.scrolls ? 10 : 0)
            padding: 0
            cornerRadius: Look.radius.row

            TactileButton {
                objectName: "appButton"
                width: parent.width
                cornerRadius: Look.radius.row
                leftPadding: 12
                rightPadding: 12
                topPadding: 9
                bottomPadding: 9
                text: row.name
                Accessible.description: row.detailLine
                onClicked: sheet.choose(row.url)

                contentItem: RowLayout {
                    spacing: Look.space.entries

                    AppIcon {
                        iconName: row.iconName
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Look.space.lines
                        PeerText {
                            Layout.fillWidth: true
                            text: row.name
                            font.pixelSize: Look.type.body
                            font.weight: Font.DemiBold
                            color: Look.primaryText
                            elide: Text.ElideRight
                        }
                        PeerText {
                            Layout.fillWidth: true
                            text: row.detailLine
                            font.pixelSize: Look.type.caption
                            color: Look.secondaryText
                            elide: Text.ElideRight
                        }
                    }
                    SymbolIcon {
                        name: "plus.circle.fill"
                        size: 16
                        color: Look.dark ? Look.emeraldSoftDark : Look.emerald
                    }
                }
            }
        }
    }

    footer: SheetCloseRow {
        text: sheet.strings.close
        secondary: true
        onClicked: sheet.dismissed()
    }
}
