import QtQuick
import Nimbra.Design

// A server's country flag in a circle: the downloaded image when stored, else the country's
// built-in flag, else a globe.
Item {
    id: root

    property string country: ""
    property string flagUrl: ""
    property real size: Theme.icon28

    readonly property string key: Flags.keyOf(flagUrl)
    property bool remoteShown: false

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    function refresh() {
        remoteShown = key.length > 0 && Flags.has(key)
        if (key.length > 0 && !remoteShown)
            Flags.warm(key)
    }
    onKeyChanged: refresh()
    Component.onCompleted: refresh()

    Connections {
        target: Flags
        function onStored(stored) {
            if (stored === root.key)
                root.remoteShown = true
        }
    }

    Image {
        objectName: "flagImage"
        anchors.fill: parent
        sourceSize: Qt.size(Math.max(1, Math.ceil(root.size)), Math.max(1, Math.ceil(root.size)))  // qmllint disable type
        source: root.remoteShown ? Flags.source(root.key) : Flags.fallbackSource(root.country)
        smooth: true
    }
}
