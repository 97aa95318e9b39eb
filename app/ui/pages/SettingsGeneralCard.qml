import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// Settings, General: theme, glass, animations and the interface language.
SurfaceCard {
    id: card

    required property Item page
    readonly property var store: page.store
    readonly property var strings: page.strings
    readonly property var languages: ["system", "en", "vi", "zh", "ja", "ko", "fr", "de", "es"]

    objectName: "generalCard"
    padding: 20
    cornerRadius: 20

    ColumnLayout {
        width: parent.width
        spacing: 14

        SettingsCardHeading {
            text: card.strings.sectionGeneral
        }

        RowLayout {
            Layout.fillWidth: true
            SettingsRowLabel {
                title: card.strings.theme
            }
            Item { Layout.fillWidth: true }
            GlassSegmentedPicker {
                objectName: "themePicker"
                name: card.strings.theme
                options: [
                    { value: "system", title: card.strings.themeSystem, icon: "circle.lefthalf.filled" },
                    { value: "light", title: card.strings.themeLight, icon: "sun.max.fill" },
                    { value: "dark", title: card.strings.themeDark, icon: "moon.fill" }
                ]
                value: card.store.settings.themeMode
                onActivated: (value) => card.page.writeSetting("themeMode", value)
            }
        }
        SettingsDivider {}
        SettingsToggleRow {
            objectName: "glassRow"
            title: card.strings.liquidGlass
            subtitle: card.strings.liquidGlassSub
            subtitleSize: 11
            isOn: card.store.settings.useLiquidGlass
            onToggled: (value) => card.page.writeSetting("useLiquidGlass", value)
        }
        SettingsDivider {}
        SettingsToggleRow {
            objectName: "animationsRow"
            title: card.strings.animations
            isOn: card.store.settings.animations
            onToggled: (value) => card.page.writeSetting("animations", value)
        }
        SettingsDivider {}
        RowLayout {
            Layout.fillWidth: true
            SettingsRowLabel {
                title: card.strings.language
            }
            Item { Layout.fillWidth: true }
            PageButton {
                id: languageButton
                objectName: "languageButton"
                text: card.store.languageSelectionLabel(card.store.settings.language)
                leftPadding: 13
                rightPadding: 13
                topPadding: 7
                bottomPadding: 7
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: card.strings.language + ": " + text
                onClicked: languageMenu.open()
                background: MirrorGlass {
                    interactive: true
                    hovered: languageButton.hovered
                }
                contentItem: Row {
                    spacing: 8
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: languageButton.text
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Look.primaryText
                        maximumLineCount: 1
                    }
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.up.chevron.down"
                        size: 10.5
                        font.weight: Font.DemiBold
                        color: Look.secondaryText
                    }
                }

                Menu {
                    id: languageMenu
                    objectName: "languageMenu"
                    y: languageButton.height + 4

                    Instantiator {
                        model: card.languages
                        onObjectAdded: (index, object) => languageMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => languageMenu.removeItem(object)
                        MenuItem {
                            required property string modelData
                            objectName: "language_" + modelData
                            text: card.store.languageSelectionLabel(modelData)
                            checkable: true
                            checked: card.store.settings.language === modelData
                            Accessible.role: Accessible.MenuItem
                            Accessible.name: text
                            // Choosing the current language writes it again.
                            onTriggered: {
                                checked = Qt.binding(function () {
                                    return card.store.settings.language === modelData;
                                });
                                card.page.writeSetting("language", modelData);
                            }
                        }
                    }
                }
            }
        }
    }
}
