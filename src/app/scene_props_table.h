#pragma once
// The properties of the open scene, in declaration order (also the order of
// the meta-object's properties and of the change signals):
// X(type, name, setter, default, label); "" for the unlabelled ones.
#define SCENE_PROPS_TABLE(X)                                                                   \
  X(int, camType, setCamType, 0, "Camera Type")                                                \
  X(double, camFov, setCamFov, 75.0, "Camera Field of View")                                   \
  X(bool, camCollisionsCORE, setCamCollisionsCORE, false, "")                                  \
  X(QColor, camWhiteBalance, setCamWhiteBalance, QColor(255, 255, 255, 255), "Camera Balance") \
  X(QString, filenameScene, setFilenameScene, QString(), "")
