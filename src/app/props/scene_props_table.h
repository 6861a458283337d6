#pragma once
// The properties of the open scene, in declaration order (also the order of
// the meta-object's properties and of the change signals):
// X(type, name, setter, default, label); "" for the unlabelled ones.
#define SCENE_PROPS_TABLE(X)                                                                           \
  X(double, renderMetersScale, setRenderMetersScale, 0.01, "Scene Meters Scale")                       \
  X(int, camType, setCamType, 0, "Camera Type")                                                        \
  X(double, camOrthoWidth, setCamOrthoWidth, 1000.0, "Camera Orthographic Width")                      \
  X(bool, camUseFov, setCamUseFov, true, "Camera Use Field of View")                                   \
  X(double, camFov, setCamFov, 75.0, "Camera Field of View")                                           \
  X(double, camFilmGateMM, setCamFilmGateMM, 36.0, "Camera Film Gate")                                 \
  X(double, camFocalLengthMM, setCamFocalLengthMM, 35.0, "Camera Focal Length")                        \
  X(double, camZoomFactor, setCamZoomFactor, 1.0, "Camera Zoom Factor")                                \
  X(bool, camVertTiltCorrection, setCamVertTiltCorrection, false, "Camera Vertical Tilt Correction")   \
  X(double, camVertTilt, setCamVertTilt, 0.0, "Camera Vertical Tilt")                                  \
  X(double, camHorTilt, setCamHorTilt, 0.0, "Camera Horizontal Tilt")                                  \
  X(double, camVertShift, setCamVertShift, 0.0, "Camera Vertical Shift")                               \
  X(double, camHorShift, setCamHorShift, 0.0, "Camera Horizontal Shift")                               \
  X(double, camMoveSpeed, setCamMoveSpeed, 1.4, "Camera Move Speed")                                   \
  X(bool, camCollisionsUI, setCamCollisionsUI, false, "Camera Collisions")                             \
  X(bool, camCollisionsCORE, setCamCollisionsCORE, false, "")                                          \
  X(double, camAvatarHeight, setCamAvatarHeight, 1.8, "Eye Height")                                    \
  X(double, camStepHeightRatio, setCamStepHeightRatio, 0.16, "Collision Step Height Ratio")            \
  X(double, camHeightTolerance, setCamHeightTolerance, 0.1, "Collision Height Tolerance")              \
  X(double, camGravity, setCamGravity, 9.81, "Gravity")                                                \
  X(bool, camDof, setCamDof, false, "Camera Depth of Field")                                           \
  X(bool, camApertureSizeOverride, setCamApertureSizeOverride, false, "Camera Aperture Size Override") \
  X(double, camApertureSizeMM, setCamApertureSizeMM, 10.0, "Camera Aperture Size")                     \
  X(double, camFocusDistance, setCamFocusDistance, 10.0, "Camera Focus Distance")                      \
  X(double, camFNumber, setCamFNumber, 8.0, "F-Number")                                                \
  X(double, camISO, setCamISO, 200.0, "ISO")                                                           \
  X(double, camShutterSpeed, setCamShutterSpeed, 200.0, "Shutter Speed")                               \
  X(int, camExposureMode, setCamExposureMode, 0, "Exposure Mode")                                      \
  X(double, camExposureValue, setCamExposureValue, 8.0, "Exposure Value")                              \
  X(QColor, camWhiteBalance, setCamWhiteBalance, QColor(255, 255, 255, 255), "Camera Balance")         \
  X(double, camDofCenterBias, setCamDofCenterBias, 0.0, "Camera DoF Center Bias")                      \
  X(double, camDofAniso, setCamDofAniso, 0.0, "Camera DoF Anisotropy")                                 \
  X(bool, camDofPolygonal, setCamDofPolygonal, false, "Camera DoF Polygonal")                          \
  X(int, camDofNumSides, setCamDofNumSides, 5, "Camera DoF Polygon Sides")                             \
  X(double, camDofRotation, setCamDofRotation, 0.0, "Camera DoF Polygon Rotation")                     \
  X(bool, camClipEnabled, setCamClipEnabled, false, "Camera Clipping")                                 \
  X(double, camClipNear, setCamClipNear, 0.0, "Camera Near Clipping Plane")                            \
  X(double, camClipFar, setCamClipFar, 0.0, "Camera Far Clipping Plane")                               \
  X(bool, isTestScene, setIsTestScene, false, "")                                                      \
  X(QString, filenameScene, setFilenameScene, QString(), "")                                           \
  X(QString, filenameMainZVScene, setFilenameMainZVScene, QString(), "")                               \
  X(bool, mainSceneLoopAnimation, setMainSceneLoopAnimation, false, "")                                \
  X(bool, autoUpdateDynamicObjects, setAutoUpdateDynamicObjects, true, "")
