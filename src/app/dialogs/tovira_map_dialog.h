#pragma once
// The window in which a geo-location editor's latitude and longitude are
// picked on a map: a right click picks, "Select location" writes the point
// into the editor's two fields, "Cancel" (Escape, the close button) leaves
// them. The map is a QML document whose "backend" is this dialog; they talk
// through the property coordinates and the signal centerMap only.
//
// The map asks no server unless the tile server is set: "MapTileServer" in
// the group "Network" of "solvane.ini" (scheme, host and path, the tiles
// below it as z/x/y.png, or with %z, %x and %y standing where they go), a
// setting without a default. Then the map shows that server's tiles and no
// other's; without it the map is an empty field that pans, zooms and picks
// all the same.
#include <QPointF>
#include <QString>

#include "ui/widgets/tovira_dark_dialog.h"

class QLabel;
class QPushButton;
class QSettings;
class ToviraGeoLocationWidget;
class ToviraQuickWidget;

class ToviraMapDialog : public ToviraDarkDialog {
  Q_OBJECT
  // (latitude, longitude) in degrees. Every write emits
  // coordinatesChanged(), also one of the same point.
  Q_PROPERTY(QPointF coordinates READ coordinates WRITE setCoordinates NOTIFY coordinatesChanged)

 public:
  // `parent` is the geo-location editor that owns the dialog.
  explicit ToviraMapDialog(QWidget* parent);
  ~ToviraMapDialog() override;

  QPointF coordinates() const { return m_coordinates; }
  void setCoordinates(const QPointF& coordinates);

  ToviraGeoLocationWidget* geoWidget;
  ToviraQuickWidget* quickWidget;
  QLabel* coordinatesLabel;
  QPushButton* selectButton;
  QPushButton* cancelButton;

 signals:
  void coordinatesChanged();
  // Centres the map on the point and puts the pin there.
  void centerMap(QPointF coordinates);

 private:
  void updateLabel();
  void select();
  void cancel();

  QPointF m_coordinates;
};

// The tile server's address as the map uses it, or empty when none is set
// or the one set is refused (logged): plain HTTP only to this machine.
QString mapTileServerAddress();
// The same from an open settings file.
QString mapTileServerAddress(QSettings& settings);

// Makes the geo-location editors open this dialog.
void installMapDialog();
