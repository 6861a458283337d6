// The type catalogue plug-in library: "getLibDesc" answers the library
// description, which answers the API-version interface and enumerates one
// CatalogueTypeDesc per row of the catalogue.
#include <memory>
#include <vector>

#include "platform/zorv/catalogue/types/catalogue_types.h"
#include "platform/zorv/runtime/zorv_host.h"

namespace {

class ApiVersion final : public PluginLibApiVersionInterface {
 public:
  explicit ApiVersion(PluginBase* owner) : m_owner(owner) {}
  PluginBase* getOwner() override { return m_owner; }
  int getMajorVersion() override { return zorv::kZorvPluginApiMajorVersion; }

 private:
  PluginBase* m_owner;
};

class CatalogueLibrary final : public PluginLibDesc {
 public:
  CatalogueLibrary() : m_api(this) {
    addInterface(&m_api, 0);
    const auto rows = zorv::catalogue::types();
    m_descs.reserve(rows.size());
    // Each description gets the address of the row itself, so the loop must bind by reference. The
    // rows sit in the static vector behind types(), which is complete before this library object
    // is and is therefore destroyed after it.
    for (const zorv::TypeRow& row : rows) m_descs.push_back(std::make_unique<zorv::CatalogueTypeDesc>(&row));
  }
  const char* getName() override { return "zorv_catalogue"; }
  const char* getDescription() override { return "Solvane renderer runtime: plug-in type catalogue"; }
  int enumPluginDescs(EnumPluginDescCallback* cb) override {
    int n = 0;
    for (const auto& d : m_descs) {
      ++n;
      // The description that stops the walk is counted too: a callback answering 0 on the third
      // gives 3, while a null callback gives the full count.
      if (cb && cb->process(d.get()) == 0) break;
    }
    return n;
  }

 private:
  ApiVersion m_api;
  std::vector<std::unique_ptr<zorv::CatalogueTypeDesc>> m_descs;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PluginLibDesc* getLibDesc() {
  // Built on the first call and shared by later ones, so callers must not delete the pointer.
  static CatalogueLibrary library;
  return &library;
}
