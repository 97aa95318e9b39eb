import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// The installed applications, narrowed by typing; a click adds the chosen
// application to the send selection and closes the sheet.
SheetFrame {
    id: sheet

    readonly property var strings: store.strings
    property alias query: searchField.text
    readonly property var shownApps: SheetText.filterApps(store.installedApps, query)

    sheetWidth: 460
    rowSpacing: 14
    acceptsDrops: true
    escapeAction: function () { sheet.dismissed(); }

    function choose(app) {
        // Each part of the path encoded, so that "#", "?" or "%" in a name
        // stay part of the path.
        const path = String(app.path).split("/").map(encodeURIComponent).join("/");
        store.addUrlsToSelection(["file://" + path]);
        dismissed();
    }

    // The list is loaded once per process; a list already there is never
    // loaded again, and a load in flight is not started twice.
    Component.onCompleted: {
        if (store.installedApps.length === 0 && !store.isLoadingApps)
            store.loadInstalledApps();
    }

    SheetHeader {
        icon: "square.grid.2x2.fill"
        title: sheet.strings.selectAppsTitle
    }

    GlassTextField {
        id: searchField
        objectName: "searchField"
        Layout.fillWidth: true
        cornerRadius: 10
        focus: true
        placeholderText: sheet.strings.searchAppsHint
        Accessible.name: sheet.strings.searchAppsHint
    }

    GlassListRow {
        objectName: "loadingState"
        visible: sheet.store.isLoadingApps
        Layout.fillWidth: true
        padding: 20
        cornerRadius: 16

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

    SheetList {
        objectName: "appList"
        visible: !sheet.store.isLoadingApps
        maxHeight: 290
        fixedHeight: true

        Repeater {
            model: sheet.shownApps

            GlassListRow {
                id: row
                required property var modelData
                Layout.fillWidth: true
                padding: 0
                cornerRadius: 14

                TactileButton {
                    objectName: "app-" + row.modelData.path
                    width: parent.width
                    cornerRadius: 14
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 9
                    bottomPadding: 9
                    text: row.modelData.name
                    onClicked: sheet.choose(row.modelData)

                    contentItem: RowLayout {
                        spacing: 11

                        AppIcon {
                            app: row.modelData
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: row.modelData.name
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: Look.primaryText
                                elide: Text.ElideRight
                            }
                            Text {
                                Layout.fillWidth: true
                                text: SheetText.appDetailLine(row.modelData)
                                font.pixelSize: 12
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
    }

    SheetCloseRow {
        text: sheet.strings.close
        secondary: true
        onClicked: sheet.dismissed()
    }
}
