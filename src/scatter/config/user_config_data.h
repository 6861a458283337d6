#pragma once
// The user's scatter settings as one typed tree of data objects, rooted in
// UserConfigData. Every member declares its default, limits and user data
// (quantity, enabled-if, visible-if, display name, alias); the key paths
// join member names with dots ("common.cameraClipping.extendView").
// Constructing any of these types gives its declared defaults.
#include "platform/ostrel/data_object_converter.h"
#include "scatter/config/scatter_enums.h"

namespace Ostrel::Scatter {

#define OSTREL_SCATTER_DATA_OBJECT(Type)                              \
  static constexpr const char* kTypeName = "Ostrel::Scatter::" #Type; \
  Type();                                                             \
  const char* typeName() const override { return kTypeName; }         \
  void declareMembers(DataObjects::IDeclarationHandler& h) override;

struct OSTREL_SCATTER_API CollisionDetectionData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(CollisionDetectionData)
  bool avoidCollisions = false;
  float strictness = 0;
};

struct OSTREL_SCATTER_API NearFarClippingData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(NearFarClippingData)
  bool enabled = false;
  float nearDistance = 0;
  float farDistance = 0;
};

struct OSTREL_SCATTER_API CameraClippingData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(CameraClippingData)
  bool enabled = false;
  CameraClippingMode mode = CameraClippingMode::RenderCamera;
  float extendView = 0;
  NearFarClippingData nearFarClipping;
};

struct OSTREL_SCATTER_API CommonData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(CommonData)
  // The group stored at `path` below `object` (the object itself for an
  // empty path): the defaults, then the stored values. Throws
  // InvalidObjectException when the path names no group.
  CommonData(const DataObjects::GenericObject& object, const DataObjects::PropertyPath& path);

  int32_t instanceCountLimit = 0;
  int32_t seed = 0;
  ScatteringSelection scatteringSelection = ScatteringSelection::Surface;
  CollisionDetectionData collisionDetection;
  CameraClippingData cameraClipping;
  ScatterPreviz displayMode = ScatterPreviz::None;
  float iconSize = 0;
};

struct OSTREL_SCATTER_API SplineScatteringData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(SplineScatteringData)
  float spacing = 0;
  float jitter = 0;
  float offset = 0;
  float followAmount = 0;
};

struct OSTREL_SCATTER_API RandomScatteringData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(RandomScatteringData)
  bool useDensity = false;
  int32_t instanceCount = 0;
  float edgeSize = 0;
};

struct OSTREL_SCATTER_API SurfaceRandomScatteringData : RandomScatteringData {
  OSTREL_SCATTER_DATA_OBJECT(SurfaceRandomScatteringData)
};

struct OSTREL_SCATTER_API UvSpacingData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(UvSpacingData)
  float u = 0, v = 0;
};

struct OSTREL_SCATTER_API UvJitterData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(UvJitterData)
  float u = 0, v = 0;
};

struct OSTREL_SCATTER_API UvOffsetData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(UvOffsetData)
  float u = 0, v = 0;
};

struct OSTREL_SCATTER_API SurfaceUvScatteringData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(SurfaceUvScatteringData)
  UvPattern pattern = UvPattern::Grid;
  int32_t mapChannel = 0;
  bool planarMapping = false;
  UvSpacingData spacing;
  UvJitterData jitter;
  UvOffsetData offset;
  bool uvLock = false;
};

struct OSTREL_SCATTER_API SlopeLimitationData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(SlopeLimitationData)
  // As CommonData's: the defaults, then the group stored at `path`.
  SlopeLimitationData(const DataObjects::GenericObject& object, const DataObjects::PropertyPath& path);

  CoordSpace upMode = CoordSpace::Local;
  float upToNormalAngleFrom = 0;
  float upToNormalAngleTo = 0;
  bool enabled = false;
};

// Stored slope limitations older than the "enabled" member were always on.
OSTREL_SCATTER_API void upgradeSlopeLimitation(SlopeLimitationData& data,
                                               const DataObjects::GenericObject& stored);

struct OSTREL_SCATTER_API AltitudeLimitationData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(AltitudeLimitationData)
  bool enabled = false;
  AltitudeLimitMode limitMode = AltitudeLimitMode::PositionIndependent;
  float from = 0;
  float to = 0;
  Curve falloffCurve;
};

struct OSTREL_SCATTER_API SurfaceScatteringData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(SurfaceScatteringData)
  SurfaceMode mode = SurfaceMode::Random;
  SurfaceRandomScatteringData randomScattering;
  SurfaceUvScatteringData uvScattering;
  SlopeLimitationData slopeLimitation;
  AltitudeLimitationData altitudeLimitation;
};

struct OSTREL_SCATTER_API VolumeRandomScatteringData : RandomScatteringData {
  OSTREL_SCATTER_DATA_OBJECT(VolumeRandomScatteringData)
};

struct OSTREL_SCATTER_API TransformAxesData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(TransformAxesData)
  bool x = false, y = false, z = false;
};

struct OSTREL_SCATTER_API TransformTypeData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(TransformTypeData)
  TransformAxesData stepAxes;
  TransformAxesData mapAxes;
  TransformMapMode mapMode = TransformMapMode::MapFixed;
};

struct OSTREL_SCATTER_API TranslationData : TransformTypeData {
  OSTREL_SCATTER_DATA_OBJECT(TranslationData)
  Dir from, to;
  float stepSize = 0;
};

struct OSTREL_SCATTER_API LookAtRotationData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(LookAtRotationData)
  bool enabled = false;
  float falloffDistance = 0;
  Curve falloffCurve;
  Dir orientation;
  Dir focusDirection;
  LookAtDirectionType directionType = LookAtDirectionType::BoundVector;
  bool horizontal = false;
};

struct OSTREL_SCATTER_API RotationData : TransformTypeData {
  OSTREL_SCATTER_DATA_OBJECT(RotationData)
  Dir from, to;
  float stepSize = 0;
  float normalAlignment = 0;
  LookAtRotationData lookAt;
};

struct OSTREL_SCATTER_API ScaleData : TransformTypeData {
  OSTREL_SCATTER_DATA_OBJECT(ScaleData)
  Dir from, to;
  float stepSize = 0;
  bool uniform = false;
};

struct OSTREL_SCATTER_API TransformsData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(TransformsData)
  TranslationData translation;
  RotationData rotation;
  ScaleData scale;
};

struct OSTREL_SCATTER_API UserConfigData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(UserConfigData)
  CommonData common;
  SplineScatteringData splineScattering;
  SurfaceScatteringData surfaceScattering;
  VolumeRandomScatteringData volumeRandomScattering;
  TransformsData transforms;

  // From common.scatteringSelection and surfaceScattering.mode.
  ScatteringMode getScatteringMode() const;
  // Multiplies every length by `factor`: floats and each component of
  // vectors whose definition carries a length quantity; nothing else.
  void rescaleLengthProperties(float factor);
};

struct OSTREL_SCATTER_API QuaselModelData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(QuaselModelData)
  String assetId;
  Dir positionOffset;
  float frequency = 0;
};

// The smaller tree a scatter item of the asset library carries.
struct OSTREL_SCATTER_API QuaselConfigData : DataObjects::ValueObject {
  OSTREL_SCATTER_DATA_OBJECT(QuaselConfigData)
  DataObjects::List<QuaselModelData> models;

  // As UserConfigData's, through every element of the list.
  void rescaleLengthProperties(float factor);
};

#undef OSTREL_SCATTER_DATA_OBJECT

// Lets a container of stored configurations convert between bool, int,
// float and enumeration values.
OSTREL_SCATTER_API void addUserConfigContainerFeatures(ModelBinaryContainer& container);

}  // namespace Ostrel::Scatter
