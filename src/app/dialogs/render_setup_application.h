#pragma once
// What the render setup dialog needs of the application: the sizes its
// resolution preset box compares with, the camera slots by name and the
// main window's render quality presets. The application implements it.
#include <QMap>
#include <QSize>
#include <QString>

class CameraConfig;

class RenderSetupApplication {
 public:
  virtual ~RenderSetupApplication() = default;

  // The timeline's playback size (0 x 0 until the timeline sets one) and
  // the size the interactive view renders at.
  virtual QSize timelineRenderResolution() const = 0;
  virtual QSize currentRenderResolution() const = 0;
  // The first slot of that name; null for an empty name or none.
  virtual CameraConfig* findCamera(const QString& name) const = 0;

  // The render quality presets: 0 Low, 1 Medium, 2 High, 3 Ultra, 4 Custom.
  virtual int renderQualityPreset() const = 0;
  virtual QMap<int, QString> renderQualityPresetNames() const = 0;
  // Applies a preset to the render settings and makes it current.
  virtual void onRenderQualityPresetChange(int index) = 0;
};
