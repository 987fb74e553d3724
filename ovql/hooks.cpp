// Foreign keys and triggers as the writers see them until tables carry either: nothing to check
// and nothing to run.
#include "ovql/indexes.h"

bool CheckValidations(OVQL_QUERY*, PhysTable*) { return true; }

bool _ovql_FireTrigger(OVQL_QUERY*, PhysTable*, TriggerSlot) { return true; }
