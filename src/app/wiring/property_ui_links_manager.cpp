/*
 * Ties renderer properties to widgets through nodes that join a link to a property and sit in two
 * lists, the link's and the property's. Widget edits enter through commitValue, which writes the
 * link's properties; the observer calls this sets off record old values for undo and mark the
 * affected links. Changes made outside a commit take the same observer calls but record nothing.
 * Marked links wait in a set until one posted event refreshes them together. A separate scoped
 * observer gathers one owner's changes into an undo step.
 */
#include "app/wiring/property_ui_links_manager.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>

#include <climits>
#include <utility>

#include "app/project/core_props_change_action.h"
#include "app/project/sub_states_manager.h"
#include "app/shell/tovira_app.h"
#include "app/shell/main_window_services.h"
#include "app/props/tovira_widgets.h"
#include "zvdx/options/property.h"
#include "zvdx/options/property_desc.h"
#include "zvdx/options/property_list.h"
#include "zvdx/options/property_owner.h"
#include "zvdx/options/variant.h"

bool isWritableProperty(const zvdx::Property& p) { return !(p.desc->flags & zvdx::PropertyDesc::ReadOnly); }

namespace {

void recordInto(ToviraApp* app, CorePropsChangeAction& action, zvdx::Property& property,
                zvdx::Property*& remembered, std::unique_ptr<zvdx::Variant>& oldValue) {
  // A change is recorded only when it ends the one remembered before it: the same property, with
  // an old value kept. With value 2 remembered and 5 now stored, the action gets the pair 2 and 5,
  // and the sub-states get the property with its old value 2.
  if (remembered != &property || !oldValue || !isWritableProperty(property)) return;
  SubStatesManager* subStates = app ? app->subStatesManager() : nullptr;
  const int subState = SubStatesManager::subStateTypeOfProperty(&property);
  action.addChange(&property, *oldValue, property.value, subState);
  if (subStates) subStates->recordPropertyChange(&property, *oldValue);
  // A hand-made change of a preset-controlled option leaves the preset.
  if (MainWindowServices* window = app ? app->mainWindow() : nullptr) window->switchQualityToCustom(property);
  remembered = nullptr;
  oldValue.reset();
}

}  // namespace

PropertyLinkTables::~PropertyLinkTables() {
  // Links can outlive their panel's tables. Their group pointer is cleared here because dissolve
  // would otherwise look them up in destroyed maps.
  for (auto it = descOfLink.begin(); it != descOfLink.end(); ++it) it.key()->group = nullptr;
}

PropertyUILinksManager::PropertyUILinksManager(ToviraApp* app)
    : undoExcluded(10, 0.8f, 0.25f),
      m_app(app),
      m_propertyLinks(10, 0.8f, 0.25f),
      m_observed(10, 0.8f, 0.25f),
      m_linkOfObject(10, 0.8f, 0.25f),
      m_writing(10, 0.8f, 0.25f),
      m_pending(10, 0.8f, 0.25f) {}

PropertyUILinksManager::~PropertyUILinksManager() {
  for (auto it = m_observed.begin(); it != m_observed.end(); ++it) it.key()->removeObserver(this);
}

bool PropertyUILinksManager::isObserving(const zvdx::PropertyOwner* owner) const {
  return m_observed.contains(const_cast<zvdx::PropertyOwner*>(owner));
}

UIData* PropertyUILinksManager::linkUI(const UIData& link, zvdx::Property* property) {
  // The caller's link may be a temporary, so its fields are copied into a pooled record whose
  // address stays the same while signal handlers hold it. The connected mark and the property list
  // start out empty.
  UIData* pooled = m_links.take();
  pooled->kind = link.kind;
  pooled->label = link.label;
  pooled->widget = link.widget;
  pooled->action = link.action;
  pooled->flags = link.flags;
  pooled->group = link.group;
  linkUI_internal(*pooled, property);
  return pooled;
}

void PropertyUILinksManager::linkUI_internal(UIData& link, zvdx::Property* property,
                                             RecentFilesAndMenu* recentFiles) {
  // Signals are connected once for a link, however many properties join it later; a second
  // connection would commit an edit twice.
  if (!link.connected) {
    link.connected = true;
    wire(link, property, recentFiles);
  }
  if (property) addNode(link, property);
}

void PropertyUILinksManager::wire(UIData& link, zvdx::Property* property, RecentFilesAndMenu* recentFiles) {
  if (link.group && property) {
    // A later link for the same description takes over this entry, which is why dissolve compares
    // the link before erasing it.
    link.group->linkOfDesc[property->desc] = &link;
    link.group->descOfLink[&link] = property->desc;
  }
  // A slider-spinner's inner label is the link's label.
  if (link.kind == KindFloatSliderSpinner) {
    if (auto* s = dynamic_cast<ToviraFloatSliderSpinner*>(link.widget); s && s->label()) link.label = s->label();
  } else if (link.kind == KindIntSliderSpinner) {
    if (auto* s = dynamic_cast<ToviraIntSliderSpinner*>(link.widget); s && s->label()) link.label = s->label();
  }
  for (QObject* o : {static_cast<QObject*>(link.label), static_cast<QObject*>(link.widget),
                     static_cast<QObject*>(link.action)}) {
    if (!o) continue;
    m_linkOfObject[o] = &link;
    connect(o, &QObject::destroyed, this, &PropertyUILinksManager::onWidgetDestroyed);
  }
  if (property) wireWidget(link, property, recentFiles);
}

void PropertyUILinksManager::addNode(UIData& link, zvdx::Property* property) {
  LinkPropertyNode* node = m_nodes.take();
  node->link = &link;
  node->property = property;
  // The node goes to the front of both lists, so the property linked last is the one whose
  // description, texts and value a refresh takes as the first.
  node->nextInLink = link.properties;
  if (link.properties) link.properties->prevInLink = node;
  link.properties = node;
  LinkPropertyNode*& head = m_propertyLinks[property];
  node->nextOfProperty = head;
  if (head) head->prevOfProperty = node;
  head = node;
  schedule(&link, UIData::RefreshAll);
  if (zvdx::PropertyOwner* owner = property->owner) {
    if (m_observed[owner]++ == 0) owner->addObserver(this);
  }
}

// Takes the node out of its property's chain and, when asked, out of its
// link's list; returns it to the pool.
void PropertyUILinksManager::removeNode(LinkPropertyNode* node, bool fromLink) {
  if (node->prevOfProperty) {
    node->prevOfProperty->nextOfProperty = node->nextOfProperty;
  } else if (auto it = m_propertyLinks.find(node->property); it != m_propertyLinks.end()) {
    it.value() = node->nextOfProperty;
  }
  if (node->nextOfProperty) node->nextOfProperty->prevOfProperty = node->prevOfProperty;
  if (fromLink) {
    if (node->prevInLink) {
      node->prevInLink->nextInLink = node->nextInLink;
    } else {
      node->link->properties = node->nextInLink;
    }
    if (node->nextInLink) node->nextInLink->prevInLink = node->prevInLink;
  }
  m_nodes.release(node);
}

void PropertyUILinksManager::lowerObservation(zvdx::PropertyOwner* owner, int by) {
  if (!owner || by <= 0) return;
  auto it = m_observed.find(owner);
  if (it == m_observed.end()) return;
  // Three linked properties of an owner count 3; unlinking two leaves 1 and the observer stays,
  // unlinking the third reaches 0 and removes it.
  if ((it.value() -= by) <= 0) {
    m_observed.erase(owner);
    owner->removeObserver(this);
  }
}

void PropertyUILinksManager::linkProperties(zvdx::PropertyList& list, PropertyLinkTables* group) {
  if (!group) return;
  for (int32_t i = 0; i < list.count(); ++i) {
    zvdx::Property* p = list[i];
    auto it = group->linkOfDesc.find(p->desc);
    if (it == group->linkOfDesc.end()) continue;
    UIData* link = it.value();
    bool linked = false;
    // A property already in the link is skipped, so linking the same list twice adds no second
    // node or observation count.
    for (LinkPropertyNode* n = link->properties; n && !linked; n = n->nextInLink) linked = n->property == p;
    if (!linked) linkUI_internal(*link, p);
  }
}

void PropertyUILinksManager::unlinkProperties(zvdx::PropertyList& list, PropertyLinkTables* group) {
  if (!group) return;
  int removed = 0;
  for (int32_t i = 0; i < list.count(); ++i) {
    zvdx::Property* p = list[i];
    auto it = group->linkOfDesc.find(p->desc);
    if (it == group->linkOfDesc.end()) continue;
    UIData* link = it.value();
    for (LinkPropertyNode* n = link->properties; n;) {
      LinkPropertyNode* next = n->nextInLink;
      if (n->property == p) {
        removeNode(n, true);
        ++removed;
      }
      n = next;
    }
    schedule(link, UIData::RefreshAll);
  }
  lowerObservation(list.owner, removed);
}

void PropertyUILinksManager::commitValue(UIData& link, const zvdx::Variant& value) {
  // A guarded link gets no value refresh from its own edit, which would disturb the widget being
  // typed or dragged in. A file link is left unguarded, because its edit comes from a button or
  // menu and its label still has to show the new name.
  const bool guarded = link.kind != KindFile;
  if (guarded) m_writing.insert(&link);
  struct LeaveWriting {
    PropertyUILinksManager* self;
    UIData* link;
    ~LeaveWriting() { self->m_writing.erase(link); }
  } leave{this, guarded ? &link : nullptr};

  // While this action exists, beforeValueChange and afterValueChange record property writes into
  // it. A NoUndo link leaves it null, so its writes are shown but give no undo step.
  if (!(link.flags & UIData::NoUndo))
    m_recording = std::make_unique<CorePropsChangeAction>(m_app ? m_app->sceneStates() : nullptr,
                                                          m_app ? m_app->subStatesManager() : nullptr);
  if (link.properties) {
    const zvdx::PropertyDesc* desc = link.properties->property->desc;
    // The widget's value is converted from display to stored form once, with the first property's
    // description, and the result goes to all properties of the link.
    const zvdx::Variant stored = desc->toStored ? desc->toStored(value) : value;
    for (LinkPropertyNode* n = link.properties; n; n = n->nextInLink) {
      if (n->property->desc->setter) {
        n->property->desc->setter(*n->property, stored);
      } else {
        n->property->setValue(stored);
      }
    }
  }
  std::unique_ptr<CorePropsChangeAction> action = std::move(m_recording);
  m_rememberedProperty = nullptr;
  m_rememberedValue.reset();
  // An edit that recorded nothing, for instance because the property's list is excluded from undo,
  // leaves no empty step.
  if (!action || action->changeCount() == 0) return;
  action->finalize();
  if (accumulate) {
    if (!accumulatedAction) {
      accumulatedAction = std::move(action);
    } else {
      // The first edit becomes the gathered action and later ones are merged into it, so a whole
      // menu session stays one step.
      accumulatedAction->setCombining(true);
      accumulatedAction->merge(action.get());
    }
  } else if (m_app) {
    m_app->pushOrMergeUndoAction(std::move(action));
  }
}

bool PropertyUILinksManager::isExcluded(const zvdx::Property& property) const {
  const zvdx::PropertyOwner* owner = property.owner;
  return owner && undoExcluded.contains(const_cast<zvdx::PropertyList*>(&owner->properties));
}

void PropertyUILinksManager::beforeValueChange(zvdx::Property& property) {
  if (!m_recording || !isWritableProperty(property) || isExcluded(property)) return;
  m_rememberedProperty = &property;
  m_rememberedValue = std::make_unique<zvdx::Variant>(property.value);
}

void PropertyUILinksManager::recordChange(zvdx::Property& property) {
  if (!m_recording || isExcluded(property)) return;
  recordInto(m_app, *m_recording, property, m_rememberedProperty, m_rememberedValue);
}

void PropertyUILinksManager::afterValueChange(zvdx::Property& property) {
  recordChange(property);
  auto it = m_propertyLinks.find(&property);
  if (it == m_propertyLinks.end()) return;
  for (LinkPropertyNode* n = it.value(); n; n = n->nextOfProperty) {
    // A group box needs its margins redone even for its own edit, while the value refresh is left
    // out for a link that is writing. Another guarded link thus gets 0 bits from its own commit,
    // and schedule ignores it.
    int bits = n->link->kind == KindGroupBox ? UIData::RefreshMargins : 0;
    if (!m_writing.contains(n->link)) bits |= UIData::RefreshValue;
    schedule(n->link, bits);
  }
}

void PropertyUILinksManager::flagsChanged(zvdx::Property& property, uint32_t changedBits) {
  if (!(changedBits & 3)) return;
  auto it = m_propertyLinks.find(&property);
  if (it == m_propertyLinks.end()) return;
  // Doubling moves the flag bits onto the refresh bits: 1 becomes 2 (RefreshActive), 2 becomes 4
  // (RefreshTexts), and 3 becomes 6, both.
  for (LinkPropertyNode* n = it.value(); n; n = n->nextOfProperty) schedule(n->link, int(changedBits & 3) * 2);
}

void PropertyUILinksManager::textVariantChanged(zvdx::Property& property) {
  auto it = m_propertyLinks.find(&property);
  if (it == m_propertyLinks.end()) return;
  for (LinkPropertyNode* n = it.value(); n; n = n->nextOfProperty) {
    // A value label writes the unit into its text, so a new text variant means a new value text as
    // well.
    schedule(n->link, UIData::RefreshTexts | (n->link->kind == KindLabel ? UIData::RefreshValue : 0));
  }
}

void PropertyUILinksManager::propertiesDestroyed(zvdx::PropertyList& list) {
  int removed = 0;
  for (int32_t i = 0; i < list.count(); ++i) {
    zvdx::Property* p = list[i];
    auto it = m_propertyLinks.find(p);
    if (it == m_propertyLinks.end()) continue;
    for (LinkPropertyNode* n = it.value(); n;) {
      LinkPropertyNode* next = n->nextOfProperty;
      n->prevOfProperty = nullptr;  // the whole chain goes; skip relinking it
      removeNode(n, true);
      ++removed;
      n = next;
    }
    m_propertyLinks.erase(p);
  }
  undoExcluded.erase(&list);
  lowerObservation(list.owner, removed);
}

void PropertyUILinksManager::schedule(UIData* link, int bits) {
  if (!bits) return;
  link->pending |= bits;
  // One event serves all links marked until it arrives. INT_MIN is the lowest priority, so events
  // already posted are handled first.
  if (m_pending.size() == 0) {
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(kRefreshEvent)), INT_MIN);
  }
  m_pending.insert(link);
}

bool PropertyUILinksManager::event(QEvent* e) {
  if (e->type() != QEvent::Type(kRefreshEvent)) return false;
  for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
    UIData& link = *it.key();
    if (link.pending & UIData::RefreshValue) refreshValue(link);
    if (link.pending & UIData::RefreshActive) refreshActive(link);
    if (link.pending & UIData::RefreshTexts) refreshTexts(link);
    if (link.pending & UIData::RefreshMargins) refreshMargins(link);
    link.pending = 0;
  }
  m_pending.clear();
  return true;
}

void PropertyUILinksManager::onWidgetDestroyed(QObject* object) {
  auto it = m_linkOfObject.find(object);
  if (it == m_linkOfObject.end()) return;
  UIData* link = it.value();
  m_linkOfObject.erase(object);
  if (link->widget == object) link->widget = nullptr;
  if (link->label == object) link->label = nullptr;
  if (link->action == object) link->action = nullptr;
  // The slots of the widget, label and action hold the link's address, so the record may go back
  // to the pool only when all three are gone.
  if (!link->widget && !link->label && !link->action) dissolve(link);
}

void PropertyUILinksManager::dissolve(UIData* link) {
  while (LinkPropertyNode* n = link->properties) {
    zvdx::PropertyOwner* owner = n->property->owner;
    removeNode(n, true);
    lowerObservation(owner, 1);
  }
  if (PropertyLinkTables* group = link->group) {
    if (auto it = group->descOfLink.find(link); it != group->descOfLink.end()) {
      const zvdx::PropertyDesc* desc = it.value();
      if (auto own = group->linkOfDesc.find(desc); own != group->linkOfDesc.end() && own.value() == link) {
        group->linkOfDesc.erase(desc);
      }
      group->descOfLink.erase(link);
    }
  }
  // Both sets are keyed by the link's address, which the pool hands out again; an entry left
  // behind would act on the next link.
  m_pending.erase(link);
  m_writing.erase(link);
  // The separator may outlive the link, and its handler would then write into the reused record.
  QObject::disconnect(link->separatorConnection);
  m_links.release(link);
}

PropertyUndoAndStatesRAII::PropertyUndoAndStatesRAII(ToviraApp* app, zvdx::PropertyOwner* owner, bool enabled)
    : m_app(app), m_owner(owner), m_enabled(enabled && owner) {
  if (!m_enabled) return;
  m_owner->addObserver(this);
  m_action = std::make_unique<CorePropsChangeAction>(m_app ? m_app->sceneStates() : nullptr,
                                                     m_app ? m_app->subStatesManager() : nullptr);
}

PropertyUndoAndStatesRAII::~PropertyUndoAndStatesRAII() {
  if (!m_enabled) return;
  // Observation ends before the action is finalized, so no further change can enter it. Without a
  // change or an application, nothing is pushed.
  m_owner->removeObserver(this);
  if (m_action->changeCount() == 0 || !m_app) return;
  m_action->finalize();
  m_app->pushUndoAction(std::move(m_action));
}

void PropertyUndoAndStatesRAII::beforeValueChange(zvdx::Property& property) {
  if (!isWritableProperty(property)) return;
  m_rememberedProperty = &property;
  m_rememberedValue = std::make_unique<zvdx::Variant>(property.value);
}

void PropertyUndoAndStatesRAII::afterValueChange(zvdx::Property& property) {
  recordInto(m_app, *m_action, property, m_rememberedProperty, m_rememberedValue);
}
