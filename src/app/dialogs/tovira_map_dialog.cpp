#include "app/dialogs/tovira_map_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QQmlContext>
#include <QSettings>
#include <QUrl>

#include "app/dialogs/tovira_quick_widget.h"
#include "app/network/configuration_server.h"
#include "app/props/preferences_file.h"
#include "ui/widgets/tovira_editor_popups.h"
#include "ui/widgets/tovira_value_editors.h"
#include "ui/widgets/widget_icons.h"
#include "zvdx/device/log_handler.h"

// The QML document lives in this library's resources; outside any
// namespace, as the macro declares the registration function where it stands.
static void registerMapResources() { Q_INIT_RESOURCE(map); }

namespace {

// The geo-location value holds single-precision degrees.
double singlePrecision(double degrees) { return double(float(degrees)); }

}  // namespace

ToviraQuickWidget::~ToviraQuickWidget() = default;

QString mapTileServerAddress() {
  QSettings settings(preferencesFilePath(), QSettings::IniFormat);
  return mapTileServerAddress(settings);
}

QString mapTileServerAddress(QSettings& settings) {
  if (!settingsReadable(settings)) return {};
  QString address =
      readSetting(settings, QStringLiteral("Network/MapTileServer"), QVariant()).toString().trimmed();
  if (address.isEmpty()) return {};
  // Tolerant: the places of the tile, %z, %x and %y, are no escapes.
  if (const char* why = configurationServerRefusal(QUrl(address, QUrl::TolerantMode))) {
    logWarning("Map tile server \"%s\" refused: %s. The map shows no tiles.", address.toUtf8().constData(),
               why);
    return {};
  }
  // The map puts the tile's place after the address unless it holds it.
  if (!address.contains(QLatin1String("%x")) && !address.endsWith(QLatin1Char('/')))
    address += QLatin1Char('/');
  return address;
}

ToviraMapDialog::ToviraMapDialog(QWidget* parent)
    : ToviraDarkDialog(parent), geoWidget(qobject_cast<ToviraGeoLocationWidget*>(parent)) {
  static const bool registered = (registerMapResources(), registerWidgetIcons(), true);
  (void)registered;
  setWindowTitle(tr("Select location"));
  auto* grid = new QGridLayout(this);

  quickWidget = new ToviraQuickWidget(this);
  quickWidget->setResizeMode(QQuickWidget::SizeRootObjectToView);
  // Both are there before the document's first bindings run: the plug-in
  // is chosen once, when the map is made.
  quickWidget->rootContext()->setContextProperty(QStringLiteral("backend"), this);
  quickWidget->rootContext()->setContextProperty(QStringLiteral("mapTileAddress"), mapTileServerAddress());
  quickWidget->setSource(QUrl::fromLocalFile(QStringLiteral(":/res/qml/open-street-map.qml")));

  coordinatesLabel = new QLabel(this);
  selectButton = new QPushButton(tr("Select location"), this);
  selectButton->setObjectName(QStringLiteral("primaryButton"));
  cancelButton = new QPushButton(tr("Cancel"), this);
  cancelButton->setObjectName(QStringLiteral("secondaryButton"));

  if (geoWidget)
    m_coordinates = QPointF(singlePrecision(geoWidget->latitude()->value()),
                            singlePrecision(geoWidget->longitude()->value()));
  connect(this, &ToviraMapDialog::coordinatesChanged, this, &ToviraMapDialog::updateLabel);
  connect(selectButton, &QPushButton::clicked, this, &ToviraMapDialog::select);
  connect(cancelButton, &QPushButton::clicked, this, &ToviraMapDialog::cancel);
  // Escape and the window's close button.
  connect(this, &QDialog::rejected, this, &ToviraMapDialog::cancel);

  quickWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  for (QWidget* w : {static_cast<QWidget*>(coordinatesLabel), static_cast<QWidget*>(selectButton),
                     static_cast<QWidget*>(cancelButton)})
    w->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
  grid->addWidget(quickWidget, 0, 0, 1, -1);
  grid->addWidget(coordinatesLabel, 1, 0);
  grid->addWidget(selectButton, 2, 0);
  grid->addWidget(cancelButton, 2, 1);
  resize(400, 400);

  emit centerMap(m_coordinates);
  updateLabel();
}

ToviraMapDialog::~ToviraMapDialog() = default;

void ToviraMapDialog::setCoordinates(const QPointF& coordinates) {
  m_coordinates = coordinates;
  emit coordinatesChanged();
}

void ToviraMapDialog::updateLabel() {
  coordinatesLabel->setText(QString::number(m_coordinates.x(), 'g', 5) + QStringLiteral(" / ") +
                            QString::number(m_coordinates.y(), 'g', 5));
}

void ToviraMapDialog::select() {
  if (geoWidget) {
    geoWidget->latitude()->setValue(singlePrecision(m_coordinates.x()));
    geoWidget->longitude()->setValue(singlePrecision(m_coordinates.y()));
  }
  hide();
}

void ToviraMapDialog::cancel() {
  // The map goes back to what the fields hold; the picked point stays until
  // the next showing overwrites it.
  if (geoWidget)
    emit centerMap(QPointF(singlePrecision(geoWidget->latitude()->value()),
                           singlePrecision(geoWidget->longitude()->value())));
  hide();
}

void installMapDialog() {
  installMapDialogCreator([](QWidget* parent) -> QDialog* { return new ToviraMapDialog(parent); });
}
