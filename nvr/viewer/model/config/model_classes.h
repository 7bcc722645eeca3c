// The persistent classes of the model's servers, cameras, areas, schedules
// and settings records in the object store's class table: ids, the names
// the text encoding's comments carry, and the reading constructors of the
// classes streams may create. Call before the first load (idempotent).
#pragma once

bool RegisterModelClasses();
