/*
 * Answers typed reads of one parameter from a constant, from keys over time, or from a nested list
 * that a cursor has entered. The getters go through valueAt, which picks the value for the time,
 * and then convert the requested element, mostly with a zero or empty fallback. Values between
 * keys are interpolated and kept in a one-entry cache guarded by a mutex, while the local hold
 * pointer keeps such a value alive during the read. Cursors live in a per-thread stack, so
 * enterList, the reads and leaveList must happen on the same thread.
 */
#include "platform/zorv/runtime/zorv_runtime_parameter.h"

#include <algorithm>
#include <cmath>

#include "platform/zorv/runtime/zorv_plugin.h"

namespace zorv {
namespace {

// The lists that cursors entered on this thread, innermost last.
struct CursorEntry {
  // The list pointer leads into a stored or interpolated value. In the interpolated case hold owns
  // that value, so the list survives the cache moving on to another time.
  const RuntimeParameter* param;
  const Value* list;
  std::shared_ptr<const Value> hold;
};
thread_local std::vector<CursorEntry> t_cursors;

// Shares the stored array only if its element type is exactly T; there is no conversion, so asking
// for ints from a float list gives an empty array. The output is always assigned, so old contents
// never remain.
template <class T>
void shareList(const Value& v, PtrArray<T>& out) {
  if (v.shape == Value::kTypedList)
    if (const auto* a = std::get_if<PtrArray<T>>(&v.data)) {
      out = *a;
      return;
    }
  out = PtrArray<T>();
}

}  // namespace

RuntimeParameter::RuntimeParameter(const char* name, int slotType, Value value)
    : m_name(name), m_slotType(slotType), m_value(std::move(value)) {}

// Times must be in ascending order, because valueAt searches them by bisection; nothing here sorts
// them.
RuntimeParameter::RuntimeParameter(const char* name, int slotType, std::vector<double> times, std::vector<Value> keys)
    : m_name(name), m_slotType(slotType), m_times(std::move(times)), m_keys(std::move(keys)) {
  // Without exactly one value per time the keys are dropped, and the parameter then acts as a
  // constant holding a default-constructed Value.
  if (m_times.size() != m_keys.size() || m_times.empty()) {
    m_times.clear();
    m_keys.clear();
  }
}

RuntimeParameter::~RuntimeParameter() {
  // A cursor left open on this thread must not outlive the parameter.
  std::erase_if(t_cursors, [this](const CursorEntry& e) { return e.param == this; });
}

PluginInterface* RuntimeParameter::newInterface(uint64_t id) {
  switch (id) {
    case EXT_TEXTURE:
      return static_cast<ZUtils::TextureInterface*>(this);
    case EXT_TEXTURE_FLOAT:
      return static_cast<ZUtils::TextureFloatInterface*>(this);
    case EXT_TEXTURE_INT:
      return static_cast<ZUtils::TextureIntInterface*>(this);
    case EXT_TEXTURE_VECTOR:
      return static_cast<ZUtils::TextureVectorInterface*>(this);
    case EXT_TEXTURE_TRANSFORM:
      return static_cast<ZUtils::TextureTransformInterface*>(this);
    case EXT_RTTEX:
      return static_cast<ZUtils::RTTexInterface*>(this);
    case EXT_TEXTURE_MATRIX: {
      // The kind of the first key stands for the whole animation. The matrix interface is offered
      // only for matrix values or matrix texture slots, unlike the other texture interfaces, which
      // are always available.
      const int kind = isAnimated() ? m_keys[0].kind : m_value.kind;
      if (kind == ZUtils::kZorvParamMatrix || m_slotType == ZUtils::kZorvParamTextureMatrix)
        return static_cast<ZUtils::TextureMatrixInterface*>(this);
      return nullptr;
    }
    case ZUtils::ZORV_SETTABLE_PARAM_INTERFACE_ID:
      return static_cast<ZUtils::ZorvSettableParamInterface*>(this);
    case ZUtils::ZORV_KEY_TIMES_INTERFACE_ID:
      // A constant has no keys or cache to report, so callers can use a null result here to tell
      // it from an animated value.
      return isAnimated() ? static_cast<ZUtils::ZorvKeyTimesInterface*>(this) : nullptr;
    case ZUtils::ZORV_VALUE_CACHE_INTERFACE_ID:
      return isAnimated() ? static_cast<ZUtils::ZorvValueCacheInterface*>(this) : nullptr;
    default:
      return ZorvPluginParameter::newInterface(id);
  }
}

// The returned reference points into this object, into a cursor's list or into *hold, so the
// caller must keep hold alive for as long as it uses the result.
const Value& RuntimeParameter::valueAt(double time, std::shared_ptr<const Value>& hold) {
  // Inside an entered list the time is ignored, as the list was already chosen by enterList. Only
  // the innermost cursor counts, so nested cursors should be left in reverse order.
  if (!t_cursors.empty() && t_cursors.back().param == this) return *t_cursors.back().list;
  if (m_times.empty()) return m_value;
  const size_t n = m_times.size();
  // Times outside the keys clamp to the nearest end, and NaN takes the first key. After these two
  // tests the time lies strictly between the first and last key, so k + 1 below is a valid index,
  // and a single key never gets that far.
  if (std::isnan(time) || time <= m_times[0]) return m_keys[0];
  if (time >= m_times[n - 1]) return m_keys[n - 1];
  // upper_bound finds the first key after the time, and one less is the key at or before it. With
  // keys at 0, 10 and 20 and a time of 12.5, it finds index 2, so k is 1 and u below is 0.25.
  const size_t k = size_t(std::upper_bound(m_times.begin(), m_times.end(), time) - m_times.begin()) - 1;
  // An exact hit returns the stored key itself, without the lock or the cache.
  if (m_times[k] == time) return m_keys[k];
  // Interpolation happens under the lock as well, so threads reading the same time share one
  // result. The cache remembers a single time, and alternating between two times recomputes on
  // each read.
  std::lock_guard guard(m_cacheLock);
  if ((m_cacheFlags & 1u) && m_cachedTime == time && m_cached) {
    hold = m_cached;
    return *hold;
  }
  const double u = (time - m_times[k]) / (m_times[k + 1] - m_times[k]);
  auto fresh = std::make_shared<Value>();
  // Values that cannot be blended hold the earlier key until the next one is reached. Nothing is
  // cached in that case.
  if (!interpolate(m_keys[k], m_keys[k + 1], u, *fresh)) return m_keys[k];
  m_cached = fresh;
  m_cachedTime = time;
  m_cacheFlags |= 1u;
  // The caller gets its own share, because another thread may replace m_cached as soon as the lock
  // is released.
  hold = std::move(fresh);
  return *hold;
}

Scalar RuntimeParameter::scalarAt(int element, double time, std::shared_ptr<const Value>& hold) {
  return valueAt(time, hold).element(element);
}

int RuntimeParameter::getCount(double time) {
  std::shared_ptr<const Value> hold;
  return valueAt(time, hold).count();
}

// A value that does not read as the requested kind gives 0; the getters below follow the same
// pattern with their own zero value.
int RuntimeParameter::getInt(int element, double time) {
  std::shared_ptr<const Value> hold;
  int v = 0;
  return readInt(scalarAt(element, time, hold), v) ? v : 0;
}

float RuntimeParameter::getFloat(int element, double time) {
  std::shared_ptr<const Value> hold;
  float v = 0;
  return readFloat(scalarAt(element, time, hold), v) ? v : 0.0f;
}

double RuntimeParameter::getDouble(int element, double time) {
  std::shared_ptr<const Value> hold;
  double v = 0;
  return readDouble(scalarAt(element, time, hold), v) ? v : 0.0;
}

int RuntimeParameter::getBool(int element, double time) {
  std::shared_ptr<const Value> hold;
  const Scalar s = scalarAt(element, time, hold);
  int v = 0;
  // Floating values are tested as doubles so that a fraction such as 0.5 counts as true.
  if (s.kind == ZUtils::kZorvParamFloat || s.kind == ZUtils::kZorvParamDouble) {
    double d = 0;
    readDouble(s, d);
    return d != 0.0 ? 1 : 0;
  }
  return readInt(s, v) && v != 0 ? 1 : 0;
}

void RuntimeParameter::getVector(ZUtils::Vector& out, int element, double time) {
  std::shared_ptr<const Value> hold;
  if (!readVector(scalarAt(element, time, hold), out)) out = ZUtils::Vector(0, 0, 0);
}

void RuntimeParameter::getColor(ZUtils::Color& out, int element, double time) {
  std::shared_ptr<const Value> hold;
  if (!readColor(scalarAt(element, time, hold), out)) out = ZUtils::Color(0, 0, 0);
}

void RuntimeParameter::getAColor(ZUtils::AColor& out, int element, double time) {
  std::shared_ptr<const Value> hold;
  if (!readAColor(scalarAt(element, time, hold), out)) out = ZUtils::AColor(0, 0, 0, 0);
}

void RuntimeParameter::getMatrix(ZUtils::Matrix& out, int element, double time) {
  std::shared_ptr<const Value> hold;
  // With no matrix to read, the base class supplies the result; getTransform does the same.
  if (!readMatrix(scalarAt(element, time, hold), out)) ZorvPluginParameter::getMatrix(out, element, time);
}

void RuntimeParameter::getTransform(ZUtils::TransformD& out, int element, double time) {
  std::shared_ptr<const Value> hold;
  if (!readTransform(scalarAt(element, time, hold), out)) ZorvPluginParameter::getTransform(out, element, time);
}

const char* RuntimeParameter::getString(int element, double time) {
  // Strings are never interpolated, so the text lives in a key or the value.
  std::shared_ptr<const Value> hold;
  return readString(scalarAt(element, time, hold));
}

PluginBase* RuntimeParameter::getObject(int element, double time, const char** outputName) {
  // Cleared first, so the output name is null on every path that does not return a referenced
  // plug-in.
  if (outputName) *outputName = nullptr;
  std::shared_ptr<const Value> hold;
  const Scalar s = scalarAt(element, time, hold);
  if (const Ref* ref = readRef(s)) {
    // A reference to nothing stays null and does not fall through to the constant texture case
    // below.
    if (!ref->plugin) return nullptr;
    if (outputName) *outputName = ref->output.ptr();
    return static_cast<Plugin*>(ref->plugin);
  }
  // A constant in a texture-typed slot stands for a constant texture.
  if (ZUtils::isTextureParamType(m_slotType) && s.kind != ZUtils::kZorvParamList &&
      s.kind != ZUtils::kZorvParamUntyped)
    return static_cast<ZUtils::ZorvPluginParameter*>(this);
  return nullptr;
}

void RuntimeParameter::getIntList(PtrArray<int>& out, double time) {
  std::shared_ptr<const Value> hold;
  shareList(valueAt(time, hold), out);
}

void RuntimeParameter::getFloatList(PtrArray<float>& out, double time) {
  std::shared_ptr<const Value> hold;
  shareList(valueAt(time, hold), out);
}

void RuntimeParameter::getVectorList(PtrArray<ZUtils::Vector>& out, double time) {
  std::shared_ptr<const Value> hold;
  shareList(valueAt(time, hold), out);
}

void RuntimeParameter::getColorList(PtrArray<ZUtils::Color>& out, double time) {
  std::shared_ptr<const Value> hold;
  shareList(valueAt(time, hold), out);
}

void RuntimeParameter::getTransformList(PtrArray<ZUtils::TransformD>& out, double time) {
  std::shared_ptr<const Value> hold;
  shareList(valueAt(time, hold), out);
}

void RuntimeParameter::getStringList(PtrArray<CharString>& out, double time) {
  std::shared_ptr<const Value> hold;
  shareList(valueAt(time, hold), out);
}

int RuntimeParameter::getType(int element, double time) {
  std::shared_ptr<const Value> hold;
  const Value& v = valueAt(time, hold);
  // A typed list has one kind for all its elements, so the index is not checked, and even an empty
  // list reports its kind.
  if (v.shape == Value::kTypedList) return v.kind;
  return v.element(element).kind;
}

int RuntimeParameter::enterList(int element, double time) {
  std::shared_ptr<const Value> hold;
  const Value& v = valueAt(time, hold);
  const Scalar s = v.element(element);
  // Only an element that is itself a generic list can be entered. On 0 nothing was pushed, so the
  // caller must not call leaveList.
  if (s.kind != ZUtils::kZorvParamList || !s.list) return 0;
  // Moving hold into the entry transfers ownership without moving the value, so s.list stays
  // valid. For a constant or an exact key hold is empty, and the parameter itself owns the list.
  t_cursors.push_back({this, s.list, std::move(hold)});
  return 1;
}

void RuntimeParameter::leaveList() {
  // Searches from the innermost entry and removes just one, so nested lists of this parameter are
  // left one level at a time. Without an open cursor it does nothing.
  for (size_t i = t_cursors.size(); i-- > 0;)
    if (t_cursors[i].param == this) {
      t_cursors.erase(t_cursors.begin() + std::ptrdiff_t(i));
      return;
    }
}

double RuntimeParameter::getKeyTime(int index) {
  // An index out of range gives 0.0, which can also be a real key time; getKeyCount gives the
  // valid range.
  return index >= 0 && size_t(index) < m_times.size() ? m_times[size_t(index)] : 0.0;
}

uint32_t RuntimeParameter::getCacheFlags() {
  std::lock_guard guard(m_cacheLock);
  return m_cacheFlags;
}

void RuntimeParameter::clearCache() {
  std::lock_guard guard(m_cacheLock);
  // Bit 0 alone marks the cache as filled, so m_cachedTime may keep its old number.
  m_cacheFlags &= ~1u;
  m_cached.reset();
}

bool RuntimeParameter::getCachedTime(double& time) {
  std::lock_guard guard(m_cacheLock);
  if (!(m_cacheFlags & 1u)) return false;
  time = m_cachedTime;
  return true;
}

void RuntimeParameter::setString(const char* value, int element, double time) {
  auto apply = [&](Value& v) {
    // Only values that already hold strings are changed; the call never converts another kind.
    if (v.kind != ZUtils::kZorvParamString) return;
    if (v.shape == Value::kScalar) {
      v.data = CharString(value);
      return;
    }
    auto* list = std::get_if<PtrArray<CharString>>(&v.data);
    if (!list) return;
    if (element >= 0 && element < list->count()) {
      (*list)[element] = value;
      return;
    }
    // Any index outside the list, negative ones included, appends a single element: index 7 on a
    // list of two writes to index 2.
    PtrArray<CharString> grown(list->count() + 1);
    // The list is left as it was if the larger array did not get its full size.
    if (grown.count() != list->count() + 1) return;
    for (int32_t i = 0; i < list->count(); ++i) grown[i] = (*list)[i];
    grown[list->count()] = value;
    *list = std::move(grown);
  };
  if (m_times.empty()) {
    apply(m_value);
    return;
  }
  for (size_t k = 0; k < m_times.size(); ++k)
    if (m_times[k] == time) {
      apply(m_keys[k]);
      // An interpolated value made from the old key must not be served again.
      clearCache();
      return;
    }
}

int RuntimeParameter::getConstant(ZUtils::AColor& out) {
  if (isAnimated()) return 0;
  // The read comes before the shape test, so out may be written even when the result is 0. Lists
  // and animated values do not count as constants.
  return readAColor(m_value.element(0), out) && m_value.shape == Value::kScalar ? 1 : 0;
}

int RuntimeParameter::getConstant(float& out) {
  if (isAnimated()) return 0;
  return readFloat(m_value.element(0), out) && m_value.shape == Value::kScalar ? 1 : 0;
}

}  // namespace zorv
