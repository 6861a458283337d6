#pragma once
// The scene's physical camera as the renderer's lens record, and the unit
// conversions between the scene's degrees and millimetres and the lens's
// radians and scene units.
#include "zvdx/scene/physical_lens.h"

class SceneProps;

// Scene units in one millimetre for a scene of metersScale metres per unit.
// A scale that is not a positive finite number counts as 1.
float lensUnitsPerMillimetre(float metersScale);

// The lens of the scene's camera: film gate and focal length from
// millimetres into scene units; zoom, focus distance, tilts and shifts as
// they are.
zvdx::CameraLensParams lensParamsFromSceneProps(const SceneProps& props);

// camFov in degrees as the lens functions take it (radians, in double
// precision, then single).
float lensFovRadians(double fovDegrees);

// A lens's focal length in scene units back in millimetres.
double lensFocalLengthMM(float focalLength, double metersScale);

// A length the camera holds in scene units, in millimetres: the decimal of
// fewest digits that converts back to it (through the camera edit's double
// or the lens's single precision), so that a 36 mm film gate held as
// 0.036000002 units comes back as 36 rather than 36.000002.
double lensMillimetres(float sceneUnits, float metersPerUnit);
// The same for the properties, which keep `current` while it still
// converts to the camera's value.
double lensMillimetresForProps(double current, float sceneUnits, float metersPerUnit);

// The lens's horizontal field of view in degrees (computed in single precision).
double lensFovDegrees(const zvdx::CameraLensParams& lens);
