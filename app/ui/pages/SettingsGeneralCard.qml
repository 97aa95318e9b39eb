pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvo.Ui

// Settings, General: theme, glass, animations and the interface language.
SurfaceCard {
    id: card

    // The menu button's label: the current language and an up-down chevron.
    component MenuLabel: Row {
        id: menuLabel
        property string text
        spacing: Look.space.items
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: menuLabel.text
            textFormat: Text.PlainText
            font.pixelSize: Look.type.footnote
            font.weight: Font.DemiBold
            color: Look.primaryText
            maximumLineCount: 1
            Accessible.ignored: true
        }
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.up.chevron.down"
            size: 10.5
            font.weight: Font.DemiBold
            color: Look.secondaryText
        }
    }

    // A language's label with the check mark at the trailing end.
    component LanguageLabel: Item {
        id: languageLabel
        property string text
        property font font
        property bool checked: false
        property color color
        property color markColor
        implicitWidth: itemText.implicitWidth + 30
        implicitHeight: itemText.implicitHeight
        Text {
            id: itemText
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: languageLabel.text
            textFormat: Text.PlainText
            font: languageLabel.font
            color: languageLabel.color
            Accessible.ignored: true
        }
        SymbolIcon {
            objectName: "languageCheck"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: languageLabel.checked
            name: "checkmark"
            size: 13
            font.weight: Font.DemiBold
            color: languageLabel.markColor
        }
    }

    // One language of the menu: its label, and one check mark beside the
    // language set now. Choosing it writes it, also when it is the current
    // one.
    component LanguageItem: MenuItem {
        id: entry
        required property int index
        required property int language
        required property string label
        property int current: -1
        readonly property bool isCurrent: language === current
        signal chosen(int language)

        objectName: "language_" + index
        text: label
        Accessible.role: Accessible.MenuItem
        Accessible.name: label
        // The item's own checked state is what assistive tools read; the mark
        // is drawn by the label, so the style's indicator stays away, and a
        // click chooses the language instead of flipping the state.
        checkable: true
        checked: isCurrent
        indicator: null
        onToggled: checked = Qt.binding(() => entry.isCurrent)
        Accessible.onPressAction: if (entry.enabled) entry.clicked()
        onTriggered: entry.chosen(entry.language)
        contentItem: LanguageLabel {
            text: entry.label
            font: entry.font
            checked: entry.isCurrent
            color: entry.highlighted ? entry.palette.highlightedText : entry.palette.text
            markColor: entry.highlighted ? entry.palette.highlightedText : Look.accent
        }
    }

    required property SettingsState settings
    required property appStrings strings

    objectName: "generalCard"
    padding: 20
    cornerRadius: Look.radius.card

    ColumnLayout {
        width: parent.width
        spacing: Look.space.section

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
                    SegmentOption { value: Zelvo.ThemeModeSetting.system; title: card.strings.themeSystem; icon: "circle.lefthalf.filled" },
                    SegmentOption { value: Zelvo.ThemeModeSetting.light; title: card.strings.themeLight; icon: "sun.max.fill" },
                    SegmentOption { value: Zelvo.ThemeModeSetting.dark; title: card.strings.themeDark; icon: "moon.fill" }
                ]
                value: card.settings.themeMode
                onActivated: (value) => card.settings.setThemeMode(value)
            }
        }
        SettingsDivider {}
        SettingsToggleRow {
            objectName: "glassRow"
            title: card.strings.liquidGlass
            subtitle: card.strings.liquidGlassSub
            subtitleSize: 11
            isOn: card.settings.useLiquidGlass
            onToggled: (value) => card.settings.setUseLiquidGlass(value)
        }
        SettingsDivider {}
        SettingsToggleRow {
            objectName: "animationsRow"
            title: card.strings.animations
            isOn: card.settings.animations
            onToggled: (value) => card.settings.setAnimations(value)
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
                text: card.settings.languageLabel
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
                contentItem: MenuLabel {
                    text: languageButton.text
                }

                Menu {
                    id: languageMenu
                    objectName: "languageMenu"
                    y: languageButton.height + 4

                    Instantiator {
                        model: card.settings.languageOptions
                        onObjectAdded: (index, object) => languageMenu.insertItem(index, object as MenuItem)
                        onObjectRemoved: (index, object) => languageMenu.removeItem(object as MenuItem)
                        LanguageItem {
                            current: card.settings.language
                            onChosen: (language) => card.settings.setLanguage(language)
                        }
                    }
                }
            }
        }
    }
}
