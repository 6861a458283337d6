import QtQuick 2.12
import QtLocation 5.6
import QtPositioning 5.6

// The map of the location dialog. "backend" is the dialog: a right click
// writes the picked point to its property coordinates (x latitude,
// y longitude), and its signal centerMap centres the map with the pin.
// "mapTileAddress" is the tile server, empty when none is set: then the map
// takes the plug-in that has no services and asks no server for anything.
Rectangle {
    id: root
    color: "#272727"

    Connections {
        target: backend
        onCenterMap: {
            map.center = QtPositioning.coordinate(coordinates.x, coordinates.y)
            map.centerMarker()
        }
    }

    Plugin {
        id: mapPlugin
        objectName: "mapPlugin"
        name: mapTileAddress !== "" ? "osm" : "itemsoverlay"
        // Never the providers' redirect service, and only the custom map
        // type's tiles, which come from the address alone.
        PluginParameter { name: "osm.mapping.providersrepository.disabled"; value: "true" }
        PluginParameter { name: "osm.mapping.providersrepository.address"; value: "" }
        PluginParameter { name: "osm.mapping.custom.host"; value: mapTileAddress }
    }

    Map {
        id: map
        objectName: "map"
        anchors.fill: parent
        plugin: mapPlugin
        zoomLevel: 14
        // The plug-in's other map types fetch from hosts of their own: they
        // are never shown.
        visible: mapPlugin.name !== "osm" || (activeMapType && activeMapType.style === MapType.CustomMap)

        function useCustomType() {
            for (var i = 0; i < supportedMapTypes.length; ++i) {
                if (supportedMapTypes[i].style === MapType.CustomMap) {
                    activeMapType = supportedMapTypes[i]
                    return
                }
            }
        }
        onSupportedMapTypesChanged: useCustomType()
        Component.onCompleted: useCustomType()

        function centerMarker() {
            marker.coordinate = map.center
            marker.visible = true
        }

        MapQuickItem {
            id: marker
            objectName: "marker"
            visible: false
            anchorPoint.x: pin.width / 2
            anchorPoint.y: pin.height
            sourceItem: Image {
                id: pin
                source: "qrc:/res/icons/map_pin_icon.svg"
            }
        }

        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: {
                var picked = map.toCoordinate(eventPoint.position)
                backend.coordinates = Qt.point(picked.latitude, picked.longitude)
                marker.coordinate = picked
                marker.visible = true
            }
        }
    }
}
