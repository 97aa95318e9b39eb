import QtQuick

// Holds one object made from `component` while `active`, as a Loader does;
// a new component or `active` going false destroys the object it holds.
// Qt 6.4's Loader refuses components bound to the file that declares them
// (`pragma ComponentBehavior: Bound`), which the typed views need; making the
// object with createObject() honours that binding.
Item {
    id: slot

    property Component component: null
    property bool active: true
    // The object made, or null.
    readonly property QtObject item: state.made

    // A new object was made.
    signal loaded()

    QtObject {
        id: state
        property QtObject made: null
        property bool ready: false
    }

    function reload() {
        if (!state.ready)
            return;
        if (state.made)
            state.made.destroy();
        state.made = active && component ? component.createObject(slot) : null;
        if (state.made)
            loaded();
    }
    onComponentChanged: reload()
    onActiveChanged: reload()
    Component.onCompleted: {
        state.ready = true;
        reload();
    }
    Component.onDestruction: {
        if (state.made)
            state.made.destroy();
    }
}
