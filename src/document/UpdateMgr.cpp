/*
 * Keeps the state list, the 1-based position and a copy of the current state in step. Each method
 * ends by calling the owner's callback, which derives the redo and modified flags from Count,
 * Position and firstReplaced.
 */
#include "document/UpdateMgr.h"

namespace zerimo {

CDocVars CUpdateMgr::Clear() {
    states.clear();
    position = 0;
    firstReplaced = false;
    current = {};
    onChanged(owner);
    return current;
}

CDocVars CUpdateMgr::Push(const CDocVars& state) {
    if (position == 0) {
        states.push_back(state);
        position = int(states.size());
        current = states.back();
    } else {
        // Inserting at `position` and then truncating drops the redo states. With 3 states at
        // position 2, the new state goes to index 2, position becomes 3 and the resize to 3
        // discards the old third state.
        states.insert(states.begin() + position, state);
        ++position;
        current = states[size_t(position - 1)];
        states.resize(size_t(position));
    }
    onChanged(owner);
    return current;
}

CDocVars CUpdateMgr::ReplaceCurrent(const CDocVars& state) {
    if (position == 0) {
        states.push_back(state);
        position = 1;
    }
    states.resize(size_t(position));
    states.back() = state;
    current = state;
    // Replacing the only first state means the history no longer starts at the file's image, so
    // position 1 alone can no longer mean unmodified.
    if (position == 1) firstReplaced = true;
    onChanged(owner);
    return current;
}

void CUpdateMgr::Undo() {
    // Position never drops below 1. On an empty history (position 0) `current` stays as it was and
    // only the callback runs.
    if (position > 1) --position;
    if (position >= 1) current = states[size_t(position - 1)];
    onChanged(owner);
}

void CUpdateMgr::Redo() {
    const int n = int(states.size());
    if (position < n) ++position;
    if (position >= 1 && position <= n) current = states[size_t(position - 1)];
    onChanged(owner);
}

} // namespace zerimo
