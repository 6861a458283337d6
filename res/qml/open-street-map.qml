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
        function onCenterMap(coordinates) {
            map.center = QtPositioning.coordinate(coordinates.x, coordinates.y)
            map.centerMarker()
        }
    }

    // With a tile server: only the custom map type's tiles, which come from
    // that address alone, and never the providers' redirect service. Its
    // address names the tile server too: a parameter without a value would
    // keep the plug-in from starting, and a disabled repository is never
    // asked.
    Plugin {
        id: tilePlugin
        name: "osm"
        PluginParameter { name: "osm.mapping.providersrepository.disabled"; value: "true" }
        PluginParameter { name: "osm.mapping.providersrepository.address"; value: mapTileAddress }
        PluginParameter { name: "osm.mapping.custom.host"; value: mapTileAddress }
    }
    // Without one: a map without services.
    Plugin {
        id: emptyPlugin
        name: "itemsoverlay"
    }

    Map {
        id: map
        objectName: "map"
        anchors.fill: parent
        plugin: mapTileAddress !== "" ? tilePlugin : emptyPlugin
        zoomLevel: 14
        // The tile plug-in's other map types fetch from hosts of their own:
        // they are never shown.
        visible: plugin === emptyPlugin || (activeMapType && activeMapType.style === MapType.CustomMap)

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
