// Entities and their placements: an Entity is an observable thing that may
// be shown in several places (the model's IO points and cameras derive from
// it); an EntityPlacement stands for one place it is shown and passes every
// record of the entity on to its own observers (the record still names the
// entity as its sender).
#pragma once

#include "nvr/viewer/foundation/observer/subject.h"

class Entity : public Subject {
  public:
    static constexpr uint16_t kClassId = 30161;

    Entity() = default;
    explicit Entity(ObjInputStream& in) : Subject(in) {}

    uint16_t classId() const override { return kClassId; }
};

class EntityPlacement : public Subject, public IObserver {
  public:
    static constexpr uint16_t kClassId = 30162;

    // The reading constructor: nothing attached yet; a derived class attaches
    // to the entity it has read.
    explicit EntityPlacement(ObjInputStream& in) : Subject(in) {}
    // Attaches to `entity` when there is one.
    explicit EntityPlacement(Subject* entity);
    // Attaches to the entity of the placement copied, when it has one.
    EntityPlacement(const EntityPlacement& other);
    EntityPlacement& operator=(const EntityPlacement&) = delete;
    // Does not detach: a derived class detaches in its own destructor, while
    // `entity` can still answer.
    ~EntityPlacement() override = default;

    uint16_t classId() const override { return kClassId; }
    // The entity placed, or null.
    virtual Subject* entity() const = 0;

    // Kind 1: detach from the sender first; then every record goes on to
    // this placement's own observers.
    void update(UpdateData* data) override;
    Subject* subject() override { return entity(); }
};
