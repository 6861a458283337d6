/*
 * Keeps registered interfaces as a singly linked list with new entries put at the head, so a
 * search from the head meets the latest registration first. The destructor reverses that order
 * before releasing the owned ones.
 */
#include "utils/core/plugin_base.h"

PluginBase::~PluginBase() {
  // Reverse the list so that it is walked from the oldest node.
  InterfaceNode* oldest = nullptr;
  while (m_interfaces) {
    InterfaceNode* node = m_interfaces;
    m_interfaces = node->next;
    node->next = oldest;
    oldest = node;
  }
  while (oldest) {
    InterfaceNode* node = oldest;
    oldest = node->next;
    if (node->owned == 1 && node->iface) node->iface->release();
    delete node;
  }
}

PluginInterface* PluginBase::newInterface(uint64_t id) {
  for (InterfaceNode* node = m_interfaces; node; node = node->next)
    if (node->iface && node->iface->getInterfaceID() == id) return node->iface;
  return nullptr;
}

bool PluginBase::addInterface(PluginInterface* iface, int owned) {
  m_interfaces = new InterfaceNode{iface, owned, m_interfaces};
  return true;
}

bool PluginBase::removeInterface(PluginInterface* iface) {
  // Walking the links rather than the nodes lets the head be unlinked like any other entry.
  for (InterfaceNode** link = &m_interfaces; *link; link = &(*link)->next) {
    if ((*link)->iface == iface) {
      InterfaceNode* node = *link;
      *link = node->next;
      delete node;
      return true;
    }
  }
  return false;
}
