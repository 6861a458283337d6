#pragma once
// A scene state's five sub-state names, one per kind, as they travel in
// QVariants (panel items, undo records), and the same with the scene
// state's own name, as the scene-state list holds them.
#include <QMetaType>
#include <QString>

// The one of five things that stands for a kind (0 lights, 1 objects,
// 2 materials, 3 post, 4 environment); null for any other kind.
template <class T>
T* ofSubStateKind(int kind, T* lights, T* objects, T* materials, T* post, T* environment) {
  switch (kind) {
    case 0:
      return lights;
    case 1:
      return objects;
    case 2:
      return materials;
    case 3:
      return post;
    case 4:
      return environment;
    default:
      return nullptr;
  }
}

struct SceneState {
  // "NONE" leaves a kind alone when the state is applied.
  QString lights = QStringLiteral("NONE");
  QString environment = QStringLiteral("NONE");
  QString materials = QStringLiteral("NONE");
  QString objects = QStringLiteral("NONE");
  QString post = QStringLiteral("NONE");

  // The name of a kind; null for kind 5 and others.
  QString* ofKind(int kind) {
    return ofSubStateKind(kind, &lights, &objects, &materials, &post, &environment);
  }
  const QString* ofKind(int kind) const { return const_cast<SceneState*>(this)->ofKind(kind); }
  bool operator==(const SceneState&) const = default;

  // Registers the meta type "SceneState" once.
  static int registerMetaType();
};
Q_DECLARE_METATYPE(SceneState)

// A scene state in the list: its name in front of the five sub-state names.
struct NameSceneStatePair : SceneState {
  QString name;

  SceneState state() const { return *this; }
  void setState(const SceneState& s) { static_cast<SceneState&>(*this) = s; }
};
