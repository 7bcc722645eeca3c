// Placements pass their entity's records on.
#include "nvr/viewer/foundation/observer/entity.h"

// Ties a placement to its entity and relays the entity's records to the placement's own observers.
EntityPlacement::EntityPlacement(Subject* entity) {
    if (entity) entity->attach(this);
}

EntityPlacement::EntityPlacement(const EntityPlacement& other) : Subject(other), IObserver() {
    // Asks `other`, because this object's own entity() is still pure virtual during base
    // construction.
    if (Subject* entity = other.entity()) entity->attach(this);
}

void EntityPlacement::update(UpdateData* data) {
    if (data->kind() == UPDATE_DELETED && data->subject()) data->subject()->detach(this);
    notify(data);
}
