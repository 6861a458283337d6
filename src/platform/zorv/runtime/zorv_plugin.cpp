/*
 * Builds a plug-in from its type description: one empty value slot per parameter definition and
 * one small interface object per listed interface id. Callers reach these through newInterface,
 * which tries the plug-in interface, then those objects, then the base class. Parameter access
 * goes by name through the type's definitions to a slot index, so a plug-in without a type has no
 * parameters to read or set.
 */
#include "platform/zorv/runtime/zorv_plugin.h"

#include <cstring>

#include "platform/zorv/runtime/zorv_log.h"
#include "utils/core/progress_callback.h"

namespace ZUtils {
namespace {

// An interface id of the plug-in's kind (light, material, ...): it only says
// what the plug-in is.
class KindInterfaceImpl : public PluginInterface {
 public:
  KindInterfaceImpl(uint64_t id, PluginBase* owner) : m_id(id), m_owner(owner) {}
  uint64_t getInterfaceID() const override { return m_id; }
  PluginBase* getOwner() override { return m_owner; }

 private:
  uint64_t m_id;
  PluginBase* m_owner;
};

// The texture interfaces of a texture plug-in. The runtime evaluates no
// texture plug-in, so each reads as black / zero (README).
template <class Base>
class NullTexture : public Base {
 public:
  explicit NullTexture(PluginBase* owner) : m_owner(owner) {}
  PluginBase* getOwner() override { return m_owner; }

 private:
  PluginBase* m_owner;
};

class NullColorTexture : public NullTexture<TextureInterface> {
 public:
  using NullTexture::NullTexture;
  // The inherited eval would cast the owner to a ZorvPluginParameter, but the owner here is a
  // plug-in, so this override is needed; the inherited evalPair reaches it through the virtual
  // call.
  void eval(AColor& out) override { out = AColor(0, 0, 0, 0); }
};
class NullFloatTexture : public NullTexture<TextureFloatInterface> {
 public:
  using NullTexture::NullTexture;
  float eval() override { return 0.0f; }
};
class NullIntTexture : public NullTexture<TextureIntInterface> {
 public:
  using NullTexture::NullTexture;
  int eval() override { return 0; }
};
class NullVectorTexture : public NullTexture<TextureVectorInterface> {
 public:
  using NullTexture::NullTexture;
  void eval(float out[4]) override { out[0] = out[1] = out[2] = out[3] = 0.0f; }
};
class NullMatrixTexture : public NullTexture<TextureMatrixInterface> {
 public:
  using NullTexture::NullTexture;
  Matrix eval() override { return Matrix(); }
};
class NullTransformTexture : public NullTexture<TextureTransformInterface> {
 public:
  using NullTexture::NullTexture;
  Transform eval() override { return Transform(); }
};

// Texture ids need an object of the matching class, because a caller casts the returned interface
// to the type its id names; other ids get an object that answers only its id and owner.
std::unique_ptr<PluginInterface> makeKindInterface(uint64_t id, PluginBase* owner) {
  switch (id) {
    case EXT_TEXTURE:
      return std::make_unique<NullColorTexture>(owner);
    case EXT_TEXTURE_FLOAT:
      return std::make_unique<NullFloatTexture>(owner);
    case EXT_TEXTURE_INT:
      return std::make_unique<NullIntTexture>(owner);
    case EXT_TEXTURE_VECTOR:
      return std::make_unique<NullVectorTexture>(owner);
    case EXT_TEXTURE_MATRIX:
      return std::make_unique<NullMatrixTexture>(owner);
    case EXT_TEXTURE_TRANSFORM:
      return std::make_unique<NullTransformTexture>(owner);
    default:
      return std::make_unique<KindInterfaceImpl>(id, owner);
  }
}

}  // namespace

// The slot count is read from m_type because type has been moved from; this relies on m_type being
// declared before m_params.
ZorvPlugin::ZorvPlugin(PluginDesc* desc, std::shared_ptr<const ZorvPluginTypeDesc> type)
    : m_desc(desc), m_type(std::move(type)), m_params(m_type ? m_type->params.getNumParamDefs() : 0) {
  if (!m_type) return;
  m_kinds.reserve(m_type->interfaces.size());
  // newInterface answers this id with the plug-in itself, so an object made for it would not be
  // reached.
  for (uint64_t id : m_type->interfaces)
    if (id != ZORV_PLUGIN_INTERFACE_ID) m_kinds.push_back(makeKindInterface(id, static_cast<Plugin*>(this)));
}

ZorvPlugin::~ZorvPlugin() = default;

PluginInterface* ZorvPlugin::newInterface(uint64_t id) {
  if (id == ZORV_PLUGIN_INTERFACE_ID) return static_cast<ZorvPluginInterface*>(this);
  // The objects stay owned by the plug-in and live only as long as it does; if the type lists an
  // id twice, the first one answers.
  for (const auto& k : m_kinds)
    if (k->getInterfaceID() == id) return k.get();
  return Plugin::newInterface(id);
}

ZorvPlugin* ZorvPlugin::fromObject(PluginBase* object) {
  auto* iface =
      object ? static_cast<ZorvPluginInterface*>(object->newInterface(ZORV_PLUGIN_INTERFACE_ID)) : nullptr;
  return iface ? iface->getPlugin() : nullptr;
}

ZorvPluginParameter* ZorvPlugin::getParameter(const char* name) {
  return m_type ? m_params.getParam(m_type->params.findParamDefIndex(name)) : nullptr;
}

bool ZorvPlugin::setParameter(ZorvPluginParameter* param) {
  const char* name = param ? param->getName() : nullptr;
  // A null parameter or a null name also gives -1, so both are refused and logged as (null).
  const int index = m_type ? m_type->params.findParamDefIndex(name) : -1;
  if (index < 0) {
    zorv::log(kLogLevelDebug, "Plug-in %s of type %s has no parameter %s; not set.",
              m_name.ptr() ? m_name.ptr() : "(unnamed)", getTypeName(), name ? name : "(null)");
    return false;
  }
  // Stored as borrowed: the caller has to keep the parameter alive while it sits in the slot.
  m_params.setParam(index, param, false);
  return true;
}

}  // namespace ZUtils
