import QtQuick
import QtQuick.Shapes
import Nimbra.Design
import Nimbra.UI

// The connect control: the light effects, the glows, the track, the progress arc, the switching
// spinner and the round button, centred on one another. The moving values come from the view
// model's ring frame, taken every display frame only while the tunnel is up and settled and the
// control is on screen; otherwise once per change of state.
Item {
    id: ring
    objectName: "connectRing"

    required property HomeViewModel vm

    implicitWidth: Theme.ringOuter
    implicitHeight: Theme.ringOuter

    // The last frame taken, and how many have been taken (the per-frame driver is seen by it).
    property var frame: vm ? vm.ringStack() : restingFrame
    readonly property var restingFrame: ({
            "buttonScale": 1,
            "arcOpacity": 1,
            "arcScale": 1,
            "glowAlpha": 0.4,
            "glowSpread": 1,
            "auraElapsed": 0,
            "waveElapsed": 0,
            "wavePeriod": 5.4,
            "echoElapsed": 0,
            "echoPeriod": 7.9
        })
    // Frames the per-frame driver took (state changes evaluate the ring too, but are no frames).
    property int driverFrames: 0
    readonly property bool perFrame: vm.detailsVisible && ring.OnScreen.shown

    // How much of the ring the arc covers, 0 to 1; moved by the view model's arcMove.
    property real arcProgress: vm.arcTarget

    // The shake's offset now, for whoever wants to see the refused tap.
    readonly property real shakeOffset: shake.x

    function evaluate() {
        frame = vm.ringStack();
    }

    function tone(color, opacity) {
        return Theme.withOpacity(color, opacity);
    }

    Connections {
        target: ring.vm
        function onChanged() {
            ring.evaluate();
        }
        function onArcMove(target, motion, ms) {
            arcAnimation.stop();
            // Off screen there is nothing to animate: the arc stands at its end at once.
            if (motion === HomeViewModel.Instant || ms <= 0 || !ring.OnScreen.shown) {
                ring.arcProgress = target;
                return;
            }
            arcAnimation.easing.bezierCurve = motion === HomeViewModel.EaseIn ? [0.42, 0, 1, 1, 1, 1] : motion === HomeViewModel.Fill ? [0.4, 0, 0.2, 1, 1, 1] : [0, 0, 0.58, 1, 1, 1];
            arcAnimation.to = target;
            arcAnimation.duration = ms;
            arcAnimation.start();
        }
    }

    // A hidden window moves nothing: running motions stand at their ends at once.
    OnScreen.onShownChanged: {
        if (!ring.OnScreen.shown) {
            arcAnimation.complete();
            shakeAnimation.complete();
        }
    }

    // The refused tap's shake: out linearly over 0.5 s, back with an ease when it ends.
    readonly property bool denied: vm.denied
    onDeniedChanged: {
        shakeAnimation.stop();
        if (!ring.OnScreen.shown) {
            shake.shakes = denied ? 2 : 0;
            return;
        }
        shakeAnimation.to = denied ? 2 : 0;
        shakeAnimation.duration = denied ? 500 : 350;
        shakeAnimation.easing.type = denied ? Easing.Linear : Easing.InOutQuad;
        shakeAnimation.start();
    }
    NumberAnimation {
        id: shakeAnimation
        target: shake
        property: "shakes"
    }

    NumberAnimation {
        id: arcAnimation
        target: ring
        property: "arcProgress"
        easing.type: Easing.BezierSpline
    }

    // Runs only while the effects move: each of its steps takes one frame of the ring.
    property real tick: 0
    onTickChanged: {
        driverFrames += 1;
        evaluate();
    }
    NumberAnimation on tick {  // qmllint disable property
        objectName: "ringDriver"
        from: 0
        to: 1
        duration: Theme.duration1000
        loops: Animation.Infinite
        running: ring.perFrame
    }

    // The detail column the glows may light: the home screen around the ring, else the ring's
    // own box. Glows are cut at its edges, never over the sidebar or past the window.
    readonly property Item glowFrame: {
        for (let item = ring.parent; item; item = item.parent) {
            if (item.objectName === "HomeView")
                return item;
        }
        return ring;
    }
    // Where that column lies in the ring's coordinates; the ring moves when the column scrolls
    // or the window resizes, so the bounds are taken again on each of those.
    property rect glowBounds: Qt.rect(0, 0, width, height)
    function placeGlowBounds() {
        const frame = ring.glowFrame;
        const origin = ring.mapFromItem(frame, 0, 0);
        ring.glowBounds = Qt.rect(origin.x, origin.y, frame.width, frame.height);
    }
    onXChanged: placeGlowBounds()
    onYChanged: placeGlowBounds()
    onWidthChanged: placeGlowBounds()
    onHeightChanged: placeGlowBounds()
    Component.onCompleted: placeGlowBounds()
    Connections {
        target: ring.glowFrame
        function onWidthChanged() {
            ring.placeGlowBounds();
        }
        function onHeightChanged() {
            ring.placeGlowBounds();
        }
    }
    // Scrolling moves the column's content, not the ring within it.
    readonly property Item scroller: {
        for (let item = ring.parent; item && item !== ring.glowFrame; item = item.parent) {
            if (item.contentY !== undefined)
                return item;
        }
        return null;
    }
    Connections {
        target: ring.scroller
        function onContentYChanged() {
            ring.placeGlowBounds();
        }
        function onContentXChanged() {
            ring.placeGlowBounds();
        }
    }

    // ---- 1: the connected effects ----
    Item {
        objectName: "effectsGroup"
        x: ring.glowBounds.x
        y: ring.glowBounds.y
        width: ring.glowBounds.width
        height: ring.glowBounds.height
        clip: true
        visible: ring.vm.effectsMounted && opacity > 0
        opacity: ring.vm.detailsVisible ? 1 : 0
        Behavior on opacity {
            enabled: ring.OnScreen.shown
            NumberAnimation {
                duration: Theme.duration400
                easing.type: Theme.easeInOut
            }
        }
        Accessible.ignored: true

        // The ring's centre, in the column.
        Item {
            x: -ring.glowBounds.x + ring.width / 2
            y: -ring.glowBounds.y + ring.height / 2

            AuraBreathLayer {
                objectName: "aura"
                anchors.centerIn: parent
                elapsed: ring.frame.auraElapsed
            }
            WaveBand {
                objectName: "wave"
                anchors.centerIn: parent
                elapsed: ring.frame.waveElapsed
                period: ring.frame.wavePeriod
                echo: false
            }
            WaveBand {
                objectName: "echoWave"
                anchors.centerIn: parent
                elapsed: ring.frame.echoElapsed
                period: ring.frame.echoPeriod
                echo: true
            }
        }
    }

    // ---- 2: the idle and breathing glows ----
    Item {
        anchors.fill: parent
        visible: ring.vm.effectsMounted
        Accessible.ignored: true

        ButtonGlow {
            objectName: "idleGlow"
            anchors.centerIn: parent
            alpha: 0.3
            spread: 0.65
            opacity: !ring.vm.detailsVisible && !ring.vm.switching ? 1 : 0
            visible: opacity > 0
            Behavior on opacity {
                enabled: ring.OnScreen.shown
                NumberAnimation {
                    duration: Theme.duration400
                    easing.type: Theme.easeInOut
                }
            }
        }
        ButtonGlow {
            objectName: "breathingGlow"
            anchors.centerIn: parent
            alpha: ring.frame.glowAlpha
            spread: ring.frame.glowSpread
            opacity: ring.vm.detailsVisible ? 1 : 0
            visible: opacity > 0
            Behavior on opacity {
                enabled: ring.OnScreen.shown
                NumberAnimation {
                    duration: Theme.duration400
                    easing.type: Theme.easeInOut
                }
            }
        }
    }

    // ---- 3: the track ----
    // Only where the arc is not: an arc drawn over a track shows both edges as a double line.
    // Both are antialiased paths on the same circle.
    readonly property real arcSweep: arc.visible ? 360 * Math.min(1, Math.max(0, ring.arcProgress)) : 0
    Shape {
        objectName: "ringTrack"
        anchors.centerIn: parent
        width: Theme.ringDiameter
        height: Theme.ringDiameter
        antialiasing: true
        visible: ring.arcSweep < 360

        ShapePath {
            strokeColor: Theme.ringTrack
            strokeWidth: Theme.ringLine
            fillColor: "transparent"
            capStyle: ShapePath.FlatCap

            PathAngleArc {
                centerX: Theme.ringDiameter / 2
                centerY: Theme.ringDiameter / 2
                radiusX: (Theme.ringDiameter - Theme.ringLine) / 2
                radiusY: radiusX
                startAngle: -90 + ring.arcSweep
                sweepAngle: 360 - ring.arcSweep
            }
        }
    }

    // ---- 4: the progress arc, from the top and clockwise ----
    Shape {
        id: arc
        objectName: "progressArc"
        anchors.centerIn: parent
        width: Theme.ringDiameter
        height: Theme.ringDiameter
        antialiasing: true
        scale: ring.frame.arcScale
        opacity: ring.vm.switching ? 0 : 1
        visible: ring.arcProgress > 0.0005 && opacity > 0
        Behavior on opacity {
            enabled: ring.OnScreen.shown
            NumberAnimation {
                duration: Theme.duration350
                easing.type: Theme.easeInOut
            }
        }

        ShapePath {
            strokeColor: ring.tone(ring.vm.ringColor, ring.frame.arcOpacity)
            strokeWidth: Theme.ringLine
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap

            PathAngleArc {
                // The stroke straddles the circle of the track's outline.
                centerX: arc.width / 2
                centerY: arc.height / 2
                radiusX: (arc.width - Theme.ringLine) / 2
                radiusY: radiusX
                startAngle: -90
                sweepAngle: 360 * Math.min(1, Math.max(0, ring.arcProgress))
            }
        }
    }

    // ---- 5: the spinner of a server switch ----
    Loader {
        anchors.centerIn: parent
        width: Theme.ringDiameter
        height: Theme.ringDiameter
        active: ring.vm.switching || spinnerFade.running || opacity > 0
        opacity: ring.vm.switching ? 1 : 0
        Behavior on opacity {
            enabled: ring.OnScreen.shown
            NumberAnimation {
                id: spinnerFade
                duration: Theme.duration350
                easing.type: Theme.easeInOut
            }
        }
        sourceComponent: SpinningArc {
            objectName: "switchSpinner"
        }
    }

    // ---- 6: the round button ----
    // The disc's fill follows the pointer as every button's does; the state's look (icon, border,
    // glow) comes from the view model, so a refused button does not fade.
    ButtonBase {
        id: button
        objectName: "connectButton"
        kind: ButtonStyle.Neutral
        restFill: Theme.card
        opacity: 1
        returnClicks: true
        anchors.centerIn: parent
        width: Theme.ringInner
        height: Theme.ringInner
        enabled: ring.vm.buttonEnabled
        onClicked: ring.vm.tapConnect()
        Accessible.role: Accessible.Button
        Accessible.name: ring.vm.connectA11yLabel

        // A refused tap: two swings out over 0.5 s, back again when the refusal ends.
        transform: ShakeEffect {
            id: shake
        }

        contentItem: null
        background: ConnectPressScale {
            pressed: button.pressed

            Item {
                id: label
                anchors.fill: parent
                scale: ring.frame.buttonScale

                // The error glow around the button: rings of the glow's colour outside its edge,
                // fading outwards.
                Item {
                    objectName: "errorGlow"
                    anchors.fill: parent
                    visible: ring.vm.errorGlowRadius > 0

                    Repeater {
                        model: 6
                        delegate: Rectangle {
                            required property int index
                            readonly property real spread: ring.vm.errorGlowRadius * (index + 1) / 6
                            anchors.centerIn: parent
                            width: label.width + 2 * spread
                            height: width
                            radius: width / 2
                            antialiasing: true
                            color: "transparent"
                            border.width: spread
                            border.color: ring.tone(ring.vm.errorGlowColor, ring.vm.errorGlowOpacity * 0.2)
                        }
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    antialiasing: true
                    color: button.look.fill
                    FocusRing {
                        control: button
                    }
                }
                Icon {
                    objectName: "connectIcon"
                    anchors.centerIn: parent
                    name: "solar-power"
                    size: Theme.ringIcon
                    color: ring.vm.iconColor
                }
                // The border, inside the edge.
                Rectangle {
                    objectName: "connectBorder"
                    anchors.fill: parent
                    radius: width / 2
                    antialiasing: true
                    color: "transparent"
                    border.width: ring.vm.buttonBorderWidth
                    border.color: ring.tone(ring.vm.buttonBorderColor, ring.vm.buttonBorderOpacity)
                    Behavior on border.color {
                        enabled: ring.OnScreen.shown
                        ColorAnimation {
                            duration: Theme.duration350
                            easing.type: Theme.easeInOut
                        }
                    }
                }
            }
        }
    }
}
