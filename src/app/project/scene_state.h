#pragma once
// A scene state's five sub-state names, one per kind, as they travel in
// QVariants (panel items, undo records), and the same with the scene
// state's own name in front, as the scene-state list holds them.
#include <QMetaType>
#include <QString>

struct SceneState {
  // "NONE" leaves a kind alone when the state is applied.
  QString lights = QStringLiteral("NONE");
  QString environment = QStringLiteral("NONE");
  QString materials = QStringLiteral("NONE");
  QString objects = QStringLiteral("NONE");
  QString post = QStringLiteral("NONE");

  // The name of a kind (0 lights, 1 objects, 2 materials, 3 post,
  // 4 environment); null for any other.
  QString* ofKind(int kind);
  const QString* ofKind(int kind) const { return const_cast<SceneState*>(this)->ofKind(kind); }
  bool operator==(const SceneState&) const = default;

  // Registers the meta type "SceneState" once.
  static int registerMetaType();
};
Q_DECLARE_METATYPE(SceneState)

struct NameSceneStatePair {
  QString name;
  QString lights;
  QString environment;
  QString materials;
  QString objects;
  QString post;

  SceneState state() const { return {lights, environment, materials, objects, post}; }
  void setState(const SceneState& s) {
    lights = s.lights;
    environment = s.environment;
    materials = s.materials;
    objects = s.objects;
    post = s.post;
  }
  QString* ofKind(int kind);
  const QString* ofKind(int kind) const { return const_cast<NameSceneStatePair*>(this)->ofKind(kind); }
};
