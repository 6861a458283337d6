// The configuration types reach the type database in this order, at
// process start-up; they take effect when the engine starts.
#include "scatter/config/config_registration.h"

#include <algorithm>
#include <cstring>

#include "platform/ostrel/maps.h"
#include "platform/ostrel/type_database.h"
#include "scatter/config/user_config_data.h"

namespace Ostrel::Scatter {

namespace {

using DataObjects::RegistrationHandle;
using DataObjects::TypeDatabase;

// Clears the storage, then constructs T in it. The storage must hold sizeof(T) bytes at T's
// alignment; a null pointer is handed back as null instead of being written to. The result is the
// ValueObject base of the new object, which is the pointer destroyObject takes.
template <class T>
DataObjects::ValueObject* constructZeroed(void* storage) {
  if (!storage) return nullptr;
  std::memset(storage, 0, sizeof(T));
  return ::new (storage) T();
}

// Casts back down to T, so the object must have been built as that same T, and runs its
// destructor. The storage itself is not freed here.
template <class T>
void destroyObject(DataObjects::ValueObject* object) {
  static_cast<T*>(object)->~T();
}

// The handles live as long as the process; at exit each is released.
struct QueuedTypes {
  QueuedTypes() = default;
  // Clearing the source leaves one owner for each handle; a handle still listed in the moved-from
  // object would be unregistered by that object's destructor.
  QueuedTypes(QueuedTypes&& o) noexcept : handles(std::move(o.handles)) { o.handles.clear(); }
  QueuedTypes& operator=(QueuedTypes&&) = delete;
  std::vector<RegistrationHandle> handles;
  ~QueuedTypes() {
    for (RegistrationHandle h : handles) TypeDatabase::instance().removeRegistrationCallback(h);
  }
};

// Queues one callback for each type. The comma fold runs left to right, so callbacks are added and
// handles stored in the order of the template arguments.
template <class... T>
QueuedTypes queue() {
  QueuedTypes queued;
  (queued.handles.push_back(TypeDatabase::instance().addRegistrationCallback(
       DataObjects::RegistrationKind::Object,
       [](TypeDatabase& db) {
         static_assert(alignof(T) <= 8, "the registration gives every type the alignment 8");
         DataObjects::Detail::registerObject(db, T::kTypeName,
                                             {sizeof(T), 8, &constructZeroed<T>, &destroyObject<T>});
       },
       T::kTypeName)),
   ...);
  return queued;
}

// Returns a value so that the initialiser of a namespace-scope constant can run the registration.
bool registerMapClass() {
  Entity::registerAbstractClass<IMap>("Ostrel::IMap");
  return true;
}

// Stored as an object option of the type, so it can only be installed once
// the type is registered: it is queued behind the objects.
QueuedTypes installSlopeLimitationUpgrade() {
  QueuedTypes queued;
  queued.handles.push_back(TypeDatabase::instance().addRegistrationCallback(
      DataObjects::RegistrationKind::ObjectOptions,
      [](TypeDatabase& db) {
        // The empty path makes the constructor read the stored object itself as the group. It
        // becomes typed data, is adjusted, and goes back to generic form.
        UpgradeHandler handler{[](const DataObjects::GenericObject& stored) {
          SlopeLimitationData data(stored, DataObjects::PropertyPath());
          upgradeSlopeLimitation(data, stored);
          return DataObjects::DataObjectConverter().toGeneric(data);
        }};
        DataObjects::Detail::setObjectOptionsHandler(db, SlopeLimitationData::kTypeName, std::move(handler));
      },
      SlopeLimitationData::kTypeName));
  return queued;
}

// A handle of 0 counts as a registration that was not queued; an empty set passes.
bool allQueued(const QueuedTypes& q) {
  return std::all_of(q.handles.begin(), q.handles.end(), [](RegistrationHandle h) { return h != 0; });
}

// Dynamic initialisation runs in the order of definition.
const bool g_mapClassRegistered = registerMapClass();
}  // namespace

const String kConfigurationContentType = "application/vnd.morva.scatter.configuration";

namespace {
const QueuedTypes g_commonTypes =
    queue<CollisionDetectionData, NearFarClippingData, CameraClippingData, CommonData, SplineScatteringData,
          RandomScatteringData, SurfaceRandomScatteringData, UvSpacingData, UvJitterData, UvOffsetData,
          SurfaceUvScatteringData, SlopeLimitationData>();
// Must stay below g_commonTypes, which queues SlopeLimitationData, the type this handler is
// attached to.
const QueuedTypes g_slopeUpgrade = installSlopeLimitationUpgrade();
const bool g_slopeUpgradeInstalled = allQueued(g_slopeUpgrade);
const QueuedTypes g_userTypes =
    queue<AltitudeLimitationData, SurfaceScatteringData, VolumeRandomScatteringData, TransformAxesData,
          TransformTypeData, TranslationData, LookAtRotationData, RotationData, ScaleData, TransformsData,
          UserConfigData>();
}  // namespace

const String kUserConfigDataPath = "userConfigData";

namespace {
const QueuedTypes g_quaselTypes = queue<QuaselModelData, QuaselConfigData>();
}  // namespace

const String kQuaselConfigDataPath = "quaselConfigData";

// Called before the initialisers above have run, this finds a zero-initialised flag and returns
// false. True means that the callbacks are queued, not that they have run.
bool Detail::configTypesQueued() {
  return g_mapClassRegistered && g_slopeUpgradeInstalled && allQueued(g_commonTypes) &&
         allQueued(g_userTypes) && allQueued(g_quaselTypes);
}

}  // namespace Ostrel::Scatter
